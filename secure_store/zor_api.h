#pragma once

#include <cstdint>
#include <string>

#include "secure_store/opd_database.h"

// The store's plain-function interface: create a library reference for one database file, read one
// value (size query, short-buffer rule, optional decryption, one repair-and-retry), release the
// reference. Results: 0 success, -1 store not usable, -3 invalid arguments, -4 buffer too small (the
// needed size stored), -8 no record, -10 the value decrypts with neither key. A reference is used by
// one thread at a time; references on several threads share the process-wide keys, derived once
// under the store mutex.

// One record of the record buffer: four heap texts (malloc), any of them null.
struct ZORRecord {
  char* texts[4];
};

struct ZORLibStruct {
  OPDSession session;
  std::string prefsFilePath;
  ZORRecord** recordBuffer = nullptr;  // null-terminated; nothing of this program fills it
};

// `prefsFilePath` null: the store user's "<home>/.local/share/Tavix/QUBO/zor.db".
ZORLibStruct* zor_createLibRef(const char* prefsFilePath);
int zor_getValueForKey(ZORLibStruct* ref, const char* domain, const char* subDomain, const char* key,
                       char** valueBuffer, uint32_t* ioSize, bool encrypted);
int zor_freeLibRef(ZORLibStruct** refPointer);

int zor_getDefaultPrefsFilePath(const char* given, std::string& path);
bool zor_getPrefsFilePath(std::string& path);
bool _zor_handle_OPDReturnedStatus(ZORLibStruct* ref, OPDStatus status);
bool _zor_freeRecordData(ZORRecord*** recordBuffer);

// Forgets the process-wide keys and serial so that the next creation derives them again (tests that
// change the console user, the machine or the key settings within one process).
void zor_forgetProcessKeysForTesting();
