#pragma once

#include <string>

namespace zov::platform {

// Reads one section of an ELF object without loading or mapping it: only pread of the headers, the
// section-name table and the section itself. The object must be a 64-bit little-endian ELF file of
// this machine's architecture; every header, offset, size and name is checked against the file, so
// a truncated, foreign or garbled file gives false with a reason, never a crash. Sections larger than
// `maxSize` and sections without bytes in the file (SHT_NOBITS) are refused. Stateless; any thread.
bool readElfSection(int fd, const std::string& sectionName, std::string& contents, std::string& error,
                    size_t maxSize = 1 << 20);

}  // namespace zov::platform
