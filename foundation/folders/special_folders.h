#pragma once

#include <cstdint>
#include <string>

namespace zov::platform {
struct FolderRoots;
}

// Special folders by number. The Linux places of the underlying folder kinds are described in
// platform/special_folders_linux.h. Safe from any thread: the
// console user's folders are computed from that user's home, never by switching the process's user.
namespace qubo {

// 0 to 30; 1, 4-7, 10 and 13 name no folder. Unsigned, so -1 is out of range too.
using SpecialFolderId = unsigned int;

enum FolderDomain : int {
  kLocalDomain = 0,  // machine-wide
  kUserDomain = 1,   // the effective user's
};

// Four-character folder types.
using FolderType = uint32_t;
constexpr FolderType folderTypeCode(const char (&code)[5]) {
  return (static_cast<FolderType>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<FolderType>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<FolderType>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<FolderType>(static_cast<unsigned char>(code[3]));
}
inline constexpr FolderType kApplicationsFolderType = folderTypeCode("apps");
inline constexpr FolderType kApplicationSupportFolderType = folderTypeCode("asup");
inline constexpr FolderType kDocumentsFolderType = folderTypeCode("docs");
inline constexpr FolderType kSharedUserDataFolderType = folderTypeCode("sdat");
inline constexpr FolderType kPreferencesFolderType = folderTypeCode("pref");
inline constexpr FolderType kUtilitiesFolderType = folderTypeCode("utiL");

// The folder of `id`:
//   0 applications (machine)          2, 3 application support (machine)   8 the effective user's home
//   9 console user's documents        11 console user's application support
//   12 shared user data (machine)     14 "/tmp"
//   15 the running application (the bundle X of X/Contents/MacOS/<exe>, else the executable)
//   16 the folder holding 15          17/18/19  2/11/12 + "/Tavix"
//   20/21/22  2/11/12 + "/Tavix/QUBO" 23 utilities (machine) + "/Portivo/"
//   24/25  2/11 + "/Tavix/QUBO/Pelvo" 26  2 + "/Tavix/Portivo/PTVRefs"   27  2 + "/Tavix/TDCRefs"
//   28  2 + "/Tavix/Tavix Desktop Common"   29 utilities (machine) + "/Tavix Nimbrel/"
//   30 preferences (machine)
// The base folder of a lookup is created when missing; the suffixes are not. Machine-wide folders
// get mode 0755; the console user's are made for that user (mode 0700, owned by the user when this
// process runs as root). No link is followed on the way that someone other than root or this process's
// user could have planted (see foundation/files/trusted_folder.h). False, `path` untouched, for an
// id that names no folder and whenever the base folder cannot be had (a suffix is never appended to a
// failed lookup).
bool getSpecialFolderPath(SpecialFolderId id, std::string& path);
// The same with the table's inputs given (prefix, users, executable) instead of the process's.
bool getSpecialFolderPath(SpecialFolderId id, std::string& path, const zov::platform::FolderRoots& roots);

// One folder lookup with creation; false, `path` untouched, for an unknown domain or type or a
// failed lookup, or a path longer than 1024 bytes.
bool findFolderPath(FolderDomain domain, FolderType type, std::string& path);

// Id 15.
bool getAppBundleOrExecutablePath(std::string& path);

}  // namespace qubo
