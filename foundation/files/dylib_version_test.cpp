/*
 * Tests `getDylibVersion` against prebuilt fixture libraries, whose paths come from the
 * ZOV_FIXTURE_* macros, and against damaged copies of the property-list fixture. `layoutOf` finds
 * the ELF header and the ".pim_info" section header in the fixture's bytes. Each damage case then
 * overwrites chosen fields with `poke` or text with `replaceText`, writes the copy to a temporary
 * folder, and expects a refusal with the version untouched. A random-damage loop flips bytes in
 * the headers and the section many times and requires only that every call returns.
 */
#include "foundation/files/dylib_version.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"
#include "testing/recording_logger.h"
#include "testing/temp_dir.h"

namespace zov::testing {
namespace {

using Version = int32_t[4];

// Offsets of the ELF header fields and of the ".pim_info" section header in a library's bytes.
struct ElfLayout {
  // A copy of the ELF header as read from the bytes.
  Elf64_Ehdr header;
  size_t infoHeaderOffset = 0;  // where the section header of ".pim_info" starts
  Elf64_Shdr info;
};

// Reads the bytes as a valid 64-bit ELF file of the host's byte order; it is only given the
// undamaged fixture.
ElfLayout layoutOf(const std::string& bytes) {
  ElfLayout layout{};
  std::memcpy(&layout.header, bytes.data(), sizeof layout.header);
  const Elf64_Ehdr& h = layout.header;
  Elf64_Shdr names;
  // The section-name string table is the header at index e_shstrndx. Each section's sh_name is an
  // offset into that table.
  std::memcpy(&names, bytes.data() + h.e_shoff + h.e_shstrndx * sizeof(Elf64_Shdr), sizeof names);
  for (size_t i = 0; i < h.e_shnum; ++i) {
    const size_t at = h.e_shoff + i * sizeof(Elf64_Shdr);
    Elf64_Shdr section;
    std::memcpy(&section, bytes.data() + at, sizeof section);
    if (std::strcmp(bytes.data() + names.sh_offset + section.sh_name, ".pim_info") == 0) {
      layout.infoHeaderOffset = at;
      layout.info = section;
    }
  }
  return layout;
}

// Copies the value's bytes in host order at any offset. memcpy avoids an unaligned store.
template <typename T>
void poke(std::string& bytes, size_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// The replacement must have the same length, so no offset later in the file moves.
void replaceText(std::string& bytes, const std::string& from, const std::string& to) {
  const size_t at = bytes.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  ASSERT_EQ(from.size(), to.size());
  bytes.replace(at, from.size(), to);
}

struct ReadCase {
  const char* name;
  const char* fixture;
  bool result;
  // The 9 in the last slot shows which parts a case leaves alone. The key=value fixture gives {5,
  // 6, 7, 9}, so its version has three parts, and a failed read leaves all four as they were.
  std::array<int32_t, 4> version;  // expected, from a start of {0, 0, 0, 9}
};

class DylibVersionTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(DylibVersionTest, ReadsTheVersionOfTheInformationList) {
  RecordingLogger logger;
  Version version = {0, 0, 0, 9};
  const std::string path = GetParam().fixture;
  EXPECT_EQ(qubo::getDylibVersion(path, version, &logger), GetParam().result);
  EXPECT_EQ((std::array<int32_t, 4>{version[0], version[1], version[2], version[3]}), GetParam().version);
  if (GetParam().result) {
    // The level prefix is 30 for the INFO line and 50 for the ERROR line.
    EXPECT_TRUE(logger.has("30 Version for the dylib " + path + " successfully obtained")) << logger.all();
  } else {
    EXPECT_TRUE(logger.has("50 Error Failed to get the dylib " + path + "  version")) << logger.all();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, DylibVersionTest,
    ::testing::Values(ReadCase{"PropertyList", ZOV_FIXTURE_PLIST, true, {1, 2, 3, 4}},
                      ReadCase{"KeyValueLinesKeepMissingParts", ZOV_FIXTURE_KEYVALUE, true, {5, 6, 7, 9}},
                      ReadCase{"SectionAddedAfterLinking", ZOV_FIXTURE_OBJCOPY, true, {10, 20, 30, 40}},
                      ReadCase{"NoInformationSection", ZOV_FIXTURE_PLAIN, false, {0, 0, 0, 9}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DylibVersion, ReadsWithoutLoadingTheLibrary) {
  Version version = {};
  ASSERT_TRUE(qubo::getDylibVersion(ZOV_FIXTURE_PLIST, version));
  // RTLD_NOLOAD returns null unless the library is already loaded, which shows that reading the
  // version did not load it.
  EXPECT_EQ(::dlopen(ZOV_FIXTURE_PLIST, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST(DylibVersion, FilesThatCannotBeOpenedOrRead) {
  TempDir dir;
  writeFile(dir / "empty.dylib", "");
  struct Case {
    std::string path;
    std::string message;
  };
  // A missing file fails at open. An empty file and a directory fail the regular-and-non-empty
  // check, which logs the "map" message.
  const std::vector<Case> cases = {
      {dir / "missing.dylib",
       "50 Error Failed open the dylib " + dir / "missing.dylib" + " while getting its version"},
      {dir / "empty.dylib",
       "50 Error Failed map the dylib " + dir / "empty.dylib" + " while getting its version"},
      {dir.path(), "50 Error Failed map the dylib " + dir.path() + " while getting its version"},
  };
  for (const Case& c : cases) {
    RecordingLogger logger;
    Version version = {};
    EXPECT_FALSE(qubo::getDylibVersion(c.path, version, &logger)) << c.path;
    EXPECT_TRUE(logger.has(c.message)) << logger.all();
  }
}

// Damaged copies of the property-list fixture: each must be refused, never read out of bounds.
struct DamageCase {
  const char* name;
  std::function<void(std::string&, const ElfLayout&)> damage;
};

class DamagedLibraryTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedLibraryTest, IsRefused) {
  std::string bytes = readFile(ZOV_FIXTURE_PLIST);
  const ElfLayout layout = layoutOf(bytes);
  ASSERT_NE(layout.infoHeaderOffset, 0u);
  GetParam().damage(bytes, layout);
  TempDir dir;
  writeFile(dir / "damaged.dylib", bytes);
  // The version starts at zero and must stay all zero, so a refused file writes no part of it.
  Version version = {};
  EXPECT_FALSE(qubo::getDylibVersion(dir / "damaged.dylib", version));
  EXPECT_EQ((std::array<int32_t, 4>{version[0], version[1], version[2], version[3]}),
            (std::array<int32_t, 4>{0, 0, 0, 0}));
}

// Offset of sh_offset within a section header, for the cases that move the section's data.
constexpr size_t kShOffset = offsetof(Elf64_Shdr, sh_offset);

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedLibraryTest,
    ::testing::Values(
        DamageCase{"TruncatedInTheElfHeader", [](std::string& b, const ElfLayout&) { b.resize(40); }},
        DamageCase{"TruncatedBeforeTheSection",
                   [](std::string& b, const ElfLayout& l) { b.resize(l.info.sh_offset + 4); }},
        DamageCase{"TruncatedInTheSectionHeaders",
                   [](std::string& b, const ElfLayout& l) { b.resize(l.header.e_shoff + 100); }},
        DamageCase{"LastByteMissing", [](std::string& b, const ElfLayout&) { b.pop_back(); }},
        DamageCase{"NotElf", [](std::string& b, const ElfLayout&) { b[1] = 'X'; }},
        DamageCase{"ThirtyTwoBitClass", [](std::string& b, const ElfLayout&) { b[EI_CLASS] = ELFCLASS32; }},
        DamageCase{"BigEndian", [](std::string& b, const ElfLayout&) { b[EI_DATA] = ELFDATA2MSB; }},
        DamageCase{"OtherArchitecture",
                   [](std::string& b, const ElfLayout&) {
                     poke<uint16_t>(b, offsetof(Elf64_Ehdr, e_machine), EM_RISCV);
                   }},
        DamageCase{"SectionOffsetPastTheEnd",
                   [](std::string& b, const ElfLayout& l) {
                     // The section's data is said to start 16 bytes past the end of the file.
                     poke<uint64_t>(b, l.infoHeaderOffset + kShOffset, b.size() + 16);
                   }},
        DamageCase{"SectionOffsetWrapsAround",
                   [](std::string& b, const ElfLayout& l) {
                     // An offset just below 2^64, so offset plus size wraps past zero in unsigned
                     // arithmetic.
                     poke<uint64_t>(b, l.infoHeaderOffset + kShOffset, ~uint64_t{0} - 8);
                   }},
        DamageCase{"HugeSectionSize",
                   [](std::string& b, const ElfLayout& l) {
                     // 1 << 40 bytes, a section size of 1 TiB, far beyond the file.
                     poke<uint64_t>(b, l.infoHeaderOffset + offsetof(Elf64_Shdr, sh_size), uint64_t{1} << 40);
                   }},
        DamageCase{"SectionWithoutBytes",
                   [](std::string& b, const ElfLayout& l) {
                     // A SHT_NOBITS section occupies no bytes in the file, so there is nothing to
                     // read.
                     poke<uint32_t>(b, l.infoHeaderOffset + offsetof(Elf64_Shdr, sh_type), SHT_NOBITS);
                   }},
        DamageCase{"NameOutsideTheNameTable",
                   [](std::string& b, const ElfLayout& l) {
                     poke<uint32_t>(b, l.infoHeaderOffset + offsetof(Elf64_Shdr, sh_name), 0xFFFFFFF0u);
                   }},
        DamageCase{"NameTableIndexOutOfRange",
                   [](std::string& b, const ElfLayout& l) {
                     // Points the name-table index past the last section header.
                     poke<uint16_t>(b, offsetof(Elf64_Ehdr, e_shstrndx), l.header.e_shnum + 5);
                   }},
        DamageCase{"SectionCountPastTheEnd",
                   [](std::string& b, const ElfLayout&) { poke<uint16_t>(b, offsetof(Elf64_Ehdr, e_shnum), 0xFF00); }},
        DamageCase{"SectionHeaderSizeWrong",
                   [](std::string& b, const ElfLayout&) { poke<uint16_t>(b, offsetof(Elf64_Ehdr, e_shentsize), 40); }},
        DamageCase{"NoVersionKey",
                   [](std::string& b, const ElfLayout&) { replaceText(b, "CFBundleVersion", "CFBundleVersioX"); }},
        DamageCase{"VersionIsNotAString",
                   [](std::string& b, const ElfLayout&) {
                     // Both texts are 24 bytes long; the value becomes a <real>, which the reader
                     // does not accept as the version.
                     replaceText(b, "<string>1.2.3.4</string>", "<real>1.2.3.44444</real>");
                   }},
        DamageCase{"TopIsNotADictionary",
                   [](std::string& b, const ElfLayout&) {
                     // <dict> and <data> have the same length, so the list stays well formed but
                     // its top is no longer a dictionary.
                     replaceText(b, "<dict>", "<data>");
                     replaceText(b, "</dict>", "</data>");
                   }},
        DamageCase{"MalformedPropertyList",
                   [](std::string& b, const ElfLayout&) { replaceText(b, "</plist>", "</plisx>"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DylibVersion, RandomDamageToTheHeadersNeverCrashes) {
  const std::string original = readFile(ZOV_FIXTURE_PLIST);
  const ElfLayout layout = layoutOf(original);
  TempDir dir;
  const std::string path = dir / "fuzzed.dylib";
  writeFile(path, original);
  // Opened without truncation, so each pwrite patches the copy in place.
  platform::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(file);
  std::mt19937 random(20260612);
  // Region 1 runs from e_shoff to the end of the file, where this fixture keeps its section
  // headers.
  const size_t headers = layout.header.e_shoff;
  for (int i = 0; i < 2000; ++i) {
    std::vector<std::pair<size_t, char>> changed;
    // Each round damages 1 to 4 bytes, spread over the ELF header, the section headers and the
    // section's data.
    for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips) {
      // The ELF header, the section headers or the information list itself.
      const size_t region = random() % 3;
      const size_t at = region == 0   ? random() % sizeof(Elf64_Ehdr)
                        : region == 1 ? headers + random() % (original.size() - headers)
                                      : layout.info.sh_offset + random() % layout.info.sh_size;
      const char byte = static_cast<char>(random());
      ASSERT_EQ(::pwrite(file.get(), &byte, 1, static_cast<off_t>(at)), 1);
      // The byte from the undamaged bytes is recorded, so restoring gives the original file even
      // when a round hits the same offset twice.
      changed.emplace_back(at, original[at]);
    }
    Version version = {};
    // The result is ignored: the test demands only that the call returns, whatever the damage.
    qubo::getDylibVersion(path, version);
    // Every byte is put back, so each round damages the undamaged file rather than piling damage
    // on damage.
    for (const auto& [at, byte] : changed)
      ASSERT_EQ(::pwrite(file.get(), &byte, 1, static_cast<off_t>(at)), 1);
  }
}

}  // namespace
}  // namespace zov::testing
