#pragma once

#include <cstdint>
#include <string>

namespace qubo {

class Logger;

// Name of the ELF section that carries a library's information list.
inline constexpr const char* kLibraryInfoSection = ".pim_info";

// Reads the version of a library file without loading it: the "CFBundleVersion" of the information list
// in the ELF section ".pim_info" of a 64-bit ELF object of this machine's architecture, given to
// `parseVersion` into `version` (major, minor, micro, build; entries without a part keep their value).
//
// The section holds either a property list (an XML <plist> whose top <dict> has
// <key>CFBundleVersion</key><string>1.2.3.4</string>) or plain "key=value" lines. Every header, offset
// and size of the file is checked against the file before use; a truncated, foreign or garbled file
// is a failure, never a crash. Logs "Version for the dylib %s successfully obtained" (INFO) on success,
// "Error Failed to get the dylib %s  version" (ERROR) on failure, and the open/fstat/read failures
// before it. Stateless; any thread.
bool getDylibVersion(const std::string& path, int32_t (&version)[4], Logger* logger = nullptr);

}  // namespace qubo
