/*
 * Reads and writes the metadata file through one FileHandler at fixed offsets: an 18-byte magic,
 * one 21-byte decimal slot per segment, then the key block. The read and write methods refuse to
 * run until open has succeeded, and handler failures are copied into lastError_ for getLastError.
 * A new download calls createMetaFile, writeHeader, writePTVDMetaInfoString, then slot writes.
 */
#include "download_engine/ptvd_file_manager.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "download_engine/engine_logger.h"
#include "download_engine/file_utils.h"

namespace gde {

PTVDFileManager::~PTVDFileManager() { close(); }

bool PTVDFileManager::open(const std::string& path) {
  // A second open is a no-op even for another path, which is then ignored.
  if (opened_) return true;
  if (!fileHandler_.open(path)) {
    copyHandlerError();
    getGDELogger()->error(nullptr, "Failed to initialize the ptvd file");
    return false;
  }
  metaFilePath_ = path;
  opened_ = true;
  return true;
}

bool PTVDFileManager::close() {
  if (opened_) {
    fileHandler_.close();
    opened_ = false;
  }
  return true;
}

bool PTVDFileManager::createMetaFile(const std::string& path) {
  // close() clears opened_, so the open() at the end really opens the new file.
  close();
  if (!path.empty()) metaFilePath_ = path;
  if (!metaFilePath_.empty()) {
    int code = 0;
    if (!deleteFile(metaFilePath_, &code)) {
      lastError_ = {kErrFileSystem, code, "Failed to delete the file meta file.", 0, 0};
      return false;
    }
  }
  int err = 0;
  if (!createFile(metaFilePath_, &err)) {
    lastError_ = {kErrFileSystem, err, std::strerror(err), 0, 0};
    return false;
  }
  return open(metaFilePath_);
}

bool PTVDFileManager::deleteMetaFile() {
  close();
  if (metaFilePath_.empty()) return true;
  int code = 0;
  if (!deleteFile(metaFilePath_, &code)) {
    lastError_ = {kErrFileSystem, code, "Failed to delete the file meta file.", 0, 0};
    return false;
  }
  return true;
}

bool PTVDFileManager::writeHeader() {
  if (!opened_) {
    getGDELogger()->warn(nullptr, "writePTVDMetaInfoString: unintialized. Invalid params");
    return false;
  }
  // The newline lands at offset 18, the first byte of slot 0, and is overwritten by that slot.
  std::string header = std::string(kMagic) + "\n";
  if (!fileHandler_.write(0, reinterpret_cast<const uint8_t*>(header.data()), header.size())) {
    copyHandlerError();
    return false;
  }
  return true;
}

bool PTVDFileManager::validateHeader() {
  if (!opened_) {
    getGDELogger()->warn(nullptr, "PTVDFileManager: unintialized. Invalid params");
    return false;
  }
  char buffer[kMagicLength + 1] = {};
  uint64_t got = 0;
  if (!fileHandler_.read(0, reinterpret_cast<uint8_t*>(buffer), kMagicLength, &got)) {
    copyHandlerError();
    return false;
  }
  // Only the first whitespace-delimited word is compared, so a short file such as "Tavix_Down", a
  // blank one or another version gives false rather than an error.
  std::istringstream words(std::string(buffer, got));
  std::string first;
  words >> first;
  return first == kMagic;
}

bool PTVDFileManager::writeSegmentBytes(uint32_t index, uint32_t count) {
  if (!opened_) {
    getGDELogger()->info("PTVDFileManager: unintialized. Invalid params");
    return false;
  }
  char slot[kSlotLength + 1];
  // Right-aligns the count in 20 columns plus a newline, e.g. 123 becomes 17 spaces, "123" and a
  // newline; snprintf's terminating zero goes to slot[21], which is not written.
  std::snprintf(slot, sizeof slot, "%20lu\n", static_cast<unsigned long>(count));
  if (!fileHandler_.write(kMagicLength + kSlotLength * static_cast<uint64_t>(index),
                          reinterpret_cast<const uint8_t*>(slot), kSlotLength)) {
    copyHandlerError();
    return false;
  }
  return true;
}

bool PTVDFileManager::readSegmentBytes(uint32_t index, uint32_t* count) {
  *count = 0;
  if (!opened_) {
    getGDELogger()->warn(nullptr, "ptvd file manager is not initialized. Hence invalid parameters");
    return false;
  }
  char slot[kSlotLength + 1] = {};
  uint64_t got = 0;
  if (!fileHandler_.read(kMagicLength + kSlotLength * static_cast<uint64_t>(index),
                         reinterpret_cast<uint8_t*>(slot), kSlotLength, &got)) {
    copyHandlerError();
    return false;
  }
  // A slot past the end of file reads nothing and a never-written slot reads zeros; both leave 0
  // with success.
  if (got == 0 || slot[0] == 0) return true;
  unsigned long value = 0;
  // sscanf skips the leading spaces; text that does not parse or exceeds UINT32_MAX also leaves 0.
  if (std::sscanf(slot, "%20lu\n", &value) == 1 && value <= UINT32_MAX) *count = static_cast<uint32_t>(value);
  return true;
}

std::string PTVDFileManager::buildMetaInfoString(const std::map<std::string, std::string>& keys) {
  std::string text = "<headers>";
  // For example {A: 1} gives <headers>@START@A{|}1@END@</headers>; std::map supplies the ascending
  // key order.
  for (const auto& [key, value] : keys) text += "@START@" + key + "{|}" + value + "@END@";
  text += "</headers>";
  return text;
}

bool PTVDFileManager::writePTVDMetaInfoString(const std::map<std::string, std::string>& keys,
                                              uint64_t fullSegments) {
  if (!opened_) {
    getGDELogger()->warn(nullptr, "writePTVDMetaInfoString: unintialized.");
    return false;
  }
  std::string text = buildMetaInfoString(keys);
  // The block follows slot fullSegments: with 5242880 bytes in 2097152-byte segments, fullSegments
  // is 2 and the block starts at 18 + 21*3 = 81.
  if (!fileHandler_.write(kMagicLength + kSlotLength * (fullSegments + 1),
                          reinterpret_cast<const uint8_t*>(text.data()), text.size())) {
    copyHandlerError();
    return false;
  }
  return true;
}

bool PTVDFileManager::readMetaInfo(std::map<std::string, std::string>* keys) {
  if (!opened_) return false;
  std::vector<uint8_t> buffer;
  uint64_t length = 0;
  if (!fileHandler_.readToEnd(0, &buffer, &length)) {
    copyHandlerError();
    return false;
  }
  std::string text(reinterpret_cast<const char*>(buffer.data()), length);
  size_t lt = text.find('<');
  if (lt == std::string::npos) {
    lastError_ = {kErrFileSystem, kFsOther, "header xml is malformed.", 0, 0};
    return false;
  }
  if (!parseMetaInfo(text.substr(lt), keys)) {
    lastError_ = {kErrFileSystem, kFsOther, "header xml is malformed.", 0, 0};
    return false;
  }
  return true;
}

bool PTVDFileManager::parseMetaInfo(const std::string& text, std::map<std::string, std::string>* keys) {
  size_t open = text.find("<headers>");
  size_t close = text.find("</headers>");
  if (open == std::string::npos || close == std::string::npos || open > close) {
    getGDELogger()->warn(nullptr, "header xml is malformed.");
    return false;
  }
  // 9 is the length of "<headers>"; rest is the text between the two tags.
  std::string rest = text.substr(open + 9, close - open - 9);
  for (;;) {
    size_t start = rest.find("@START@");
    size_t end = rest.find("@END@");
    // Returns true once no complete @START@...@END@ pair is left, so an incomplete last entry or
    // trailing text is dropped without error.
    if (start == std::string::npos || end == std::string::npos || start > end) return true;
    std::string entry = rest.substr(start + 7, end - start - 7);
    // Only the first "{|}" splits key from value, so a value may contain it; without one the entry
    // becomes a key with an empty value, and a repeated key keeps its last value.
    size_t sep = entry.find("{|}");
    if (sep == std::string::npos) {
      (*keys)[entry] = "";
    } else {
      (*keys)[entry.substr(0, sep)] = entry.substr(sep + 3);
    }
    rest = rest.substr(end + 5);
  }
}

}  // namespace gde
