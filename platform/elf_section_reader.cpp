/*
 * Finds a named section in a 64-bit little-endian ELF file of the host architecture, reading with
 * pread only. readElfSection validates the ELF header, then reads section 0 for the extended count
 * and name-table index. It loads all section headers, then the section-name table, and scans for
 * the name. readExactly, fits and fail help with full reads, bounds checks and setting the error.
 */
#include "platform/elf_section_reader.h"

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace zov::platform {
namespace {

#if defined(__x86_64__)
// The machine to accept is fixed when compiling; any other architecture stops the build.
constexpr uint16_t kHostMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kHostMachine = EM_AARCH64;
#else
#error "unknown ELF machine for this architecture"
#endif

// Section-name tables and section counts beyond these are not plausible and not read.
constexpr uint64_t kMaxNameTable = 16u << 20;
constexpr uint64_t kMaxSections = 1u << 20;

// pread reads at absolute offsets and leaves the descriptor's position alone. Short reads loop and
// EINTR is retried; end of file (0) or any other error gives false.
bool readExactly(int fd, uint64_t offset, void* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n =
        ::pread(fd, static_cast<char*>(buffer) + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// True when [offset, offset + size) lies inside a file of `fileSize` bytes.
bool fits(uint64_t offset, uint64_t size, uint64_t fileSize) {
  // Written as a subtraction after checking the offset, so nothing wraps: offset 2^64-8 with size
  // 16 would overflow offset + size but is refused here.
  return offset <= fileSize && size <= fileSize - offset;
}

bool fail(std::string& error, const char* reason) {
  error = reason;
  return false;
}

}  // namespace

bool readElfSection(int fd, const std::string& sectionName, std::string& contents, std::string& error,
                    size_t maxSize) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(error, "cannot stat the file");
  if (!S_ISREG(info.st_mode)) return fail(error, "not a regular file");
  const uint64_t fileSize = static_cast<uint64_t>(info.st_size);

  Elf64_Ehdr header;
  // The size check comes first, so a short file fails without reading past its end.
  if (fileSize < sizeof header || !readExactly(fd, 0, &header, sizeof header)) {
    return fail(error, "file shorter than an ELF header");
  }
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return fail(error, "not an ELF file");
  if (header.e_ident[EI_CLASS] != ELFCLASS64) return fail(error, "not a 64-bit ELF file");
  if (header.e_ident[EI_DATA] != ELFDATA2LSB) return fail(error, "not a little-endian ELF file");
  if (header.e_ident[EI_VERSION] != EV_CURRENT) return fail(error, "unknown ELF version");
  if (header.e_machine != kHostMachine) return fail(error, "ELF file of another architecture");
  if (header.e_shoff == 0) return fail(error, "no section headers");
  // Each header must be exactly one Elf64_Shdr, so the bulk read below maps one entry per struct.
  if (header.e_shentsize != sizeof(Elf64_Shdr)) return fail(error, "unexpected section header size");

  // Section 0 carries the real count and name-table index when they do not fit the ELF header.
  Elf64_Shdr first;
  if (!fits(header.e_shoff, sizeof first, fileSize) ||
      !readExactly(fd, header.e_shoff, &first, sizeof first)) {
    return fail(error, "section headers outside the file");
  }
  uint64_t count = header.e_shnum != 0 ? header.e_shnum : first.sh_size;
  uint64_t namesIndex = header.e_shstrndx != SHN_XINDEX ? header.e_shstrndx : first.sh_link;
  // The count is bounded before the vector is allocated, so a huge sh_size in section 0 cannot
  // force a large allocation. This also keeps count * sizeof(Elf64_Shdr) from overflowing: at most
  // 2^20 × 64 bytes, which is 64 MiB.
  if (count == 0 || count > kMaxSections || count > fileSize / sizeof(Elf64_Shdr))
    return fail(error, "implausible section count");
  if (!fits(header.e_shoff, count * sizeof(Elf64_Shdr), fileSize)) {
    return fail(error, "section headers outside the file");
  }
  // SHN_UNDEF (0) means the file declares no name table.
  if (namesIndex == SHN_UNDEF || namesIndex >= count) return fail(error, "no section-name table");

  std::vector<Elf64_Shdr> sections(count);
  if (!readExactly(fd, header.e_shoff, sections.data(), count * sizeof(Elf64_Shdr))) {
    return fail(error, "cannot read the section headers");
  }
  const Elf64_Shdr& namesHeader = sections[namesIndex];
  // The name table must be a string table, non-empty, at most 16 MiB and entirely inside the file
  // before a buffer of its size is allocated.
  if (namesHeader.sh_type != SHT_STRTAB || namesHeader.sh_size == 0 || namesHeader.sh_size > kMaxNameTable ||
      !fits(namesHeader.sh_offset, namesHeader.sh_size, fileSize)) {
    return fail(error, "bad section-name table");
  }
  std::string names(namesHeader.sh_size, '\0');
  if (!readExactly(fd, namesHeader.sh_offset, names.data(), names.size())) {
    return fail(error, "cannot read the section-name table");
  }

  for (const Elf64_Shdr& section : sections) {
    // sh_name is an offset into the name table; an offset past its end skips that section rather
    // than failing.
    if (section.sh_name >= names.size()) continue;
    const char* name = names.data() + section.sh_name;
    const size_t room = names.size() - section.sh_name;
    // strnlen is bounded by the bytes left in the table; length == room means no terminator before
    // the table ends, and such a name is skipped.
    const size_t length = strnlen(name, room);
    // The first section with a matching name is used; later ones with the same name are never
    // looked at.
    if (length == room || sectionName != std::string_view(name, length)) continue;

    if (section.sh_type == SHT_NOBITS) return fail(error, "section has no bytes in the file");
    // The size limit is checked before any allocation of the section's size.
    if (section.sh_size > maxSize) return fail(error, "section too large");
    if (!fits(section.sh_offset, section.sh_size, fileSize)) return fail(error, "section outside the file");
    contents.assign(section.sh_size, '\0');
    if (!readExactly(fd, section.sh_offset, contents.data(), contents.size())) {
      // No partial bytes are left behind on a failed read.
      contents.clear();
      return fail(error, "cannot read the section");
    }
    return true;
  }
  // `contents` is left untouched when no section matches.
  return fail(error, "no such section");
}

}  // namespace zov::platform
