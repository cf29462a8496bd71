/*
 * Turns a special-folder id into a path. resolve switches on the id: base folders come from
 * lookup, which maps a four-character type to a platform folder kind. lookup then opens or creates
 * that kind either under the roots' machine prefix or below a user's home. Suffixed ids call
 * resolve again for their base (2, 11 or 12) and append through withSuffix, which carries a failed
 * base through untouched. The public entry points either take explicit roots or gather the
 * process's current ones, and write the output string only after a success.
 */
#include "foundation/folders/special_folders.h"

#include <optional>

#include "foundation/files/trusted_folder.h"
#include "foundation/folders/path_utils.h"
#include "platform/special_folders_linux.h"

namespace qubo {
namespace {

using zov::platform::FolderKind;
using zov::platform::FolderRoots;
using zov::platform::UserAccount;

// Applies to the base folder that lookup returns; resolve appends any suffix afterwards.
constexpr size_t kMaxFolderPathBytes = 1024;

// Only these six types have a platform kind; any other code, such as "zzzz", gives nullopt, and
// lookup then fails.
std::optional<FolderKind> kindOfType(FolderType type) {
  if (type == kApplicationsFolderType) return FolderKind::kApplications;
  if (type == kApplicationSupportFolderType) return FolderKind::kApplicationSupport;
  if (type == kDocumentsFolderType) return FolderKind::kDocuments;
  if (type == kSharedUserDataFolderType) return FolderKind::kSharedUserData;
  if (type == kPreferencesFolderType) return FolderKind::kPreferences;
  if (type == kUtilitiesFolderType) return FolderKind::kUtilities;
  return std::nullopt;
}

// One folder-service lookup: the user domain belongs to `user`.
std::optional<std::string> lookup(FolderDomain domain, FolderType type, const FolderRoots& roots,
                                  const std::optional<UserAccount>& user) {
  // An unknown type fails before any folder is touched or created.
  const auto kind = kindOfType(type);
  if (!kind) return std::nullopt;
  // The folder service made a missing folder; here no link on the way is followed that someone other
  // than root or this process's user could have planted, and a user's folder is made for that user.
  std::optional<std::string> path;
  // Any other domain (for example 7), or the user domain with no user given, leaves `path` empty
  // and so yields nullopt.
  if (domain == kLocalDomain) {
    path = zov::platform::machineFolderPath(*kind, roots.rootPrefix);
    // Folders this lookup creates are owned by uid 0 and gid 0 with mode 0755. An opening failure
    // drops the path, so callers see false rather than a folder that could not be opened.
    const NewFolderOwner machine{0, 0, 0755};
    if (path && !openTrustedFolder(*path, &machine)) path.reset();
  } else if (domain == kUserDomain && user) {
    // A kind with no per-user place gives null and no path; the tests show documents as
    // "Documents" and application support as ".local/share".
    const char* subfolder = zov::platform::userSubfolder(*kind);
    std::string made;
    // `path` is set only when makeUserFolder reports success, so a failed user lookup stays
    // nullopt.
    if (subfolder != nullptr && makeUserFolder(*user, subfolder, &made)) path = std::move(made);
  }
  if (path && path->size() > kMaxFolderPathBytes) return std::nullopt;
  return path;
}

// Machine domain; the user argument is not consulted there.
std::optional<std::string> local(FolderType type, const FolderRoots& roots) {
  return lookup(kLocalDomain, type, roots, std::nullopt);
}

// Looks in the user domain for the console user from the roots, not for the process's user.
std::optional<std::string> consoleUsers(FolderType type, const FolderRoots& roots) {
  return lookup(kUserDomain, type, roots, roots.consoleUser);
}

// Takes the base by value and appends only when it is present. A failed lookup stays nullopt, so a
// suffix never becomes a path on its own.
std::optional<std::string> withSuffix(std::optional<std::string> base, const char* suffix) {
  if (base) *base += suffix;
  return base;
}

// No executable path means no running application. Otherwise a path such as
// "/opt/x/ZOV.app/Contents/MacOS/ZOV" gives the bundle "/opt/x/ZOV.app", and a bare executable
// gives itself.
std::optional<std::string> runningApplication(const FolderRoots& roots) {
  if (roots.executablePath.empty()) return std::nullopt;
  return zov::platform::bundleOrExecutable(roots.executablePath);
}

// Suffixed ids recurse on their base id, so the base is looked up and created exactly as for that
// id. For example, 21 goes to resolve(11), gives "{home}/.local/share", and then gets its suffix
// appended.
std::optional<std::string> resolve(SpecialFolderId id, const FolderRoots& roots) {
  switch (id) {
    case 0:
      return local(kApplicationsFolderType, roots);
    case 2:
    case 3:
      return local(kApplicationSupportFolderType, roots);
    case 8:
      if (!roots.processUser || roots.processUser->home.empty()) return std::nullopt;
      return roots.processUser->home;
    case 9:
      return consoleUsers(kDocumentsFolderType, roots);
    case 11:
      return consoleUsers(kApplicationSupportFolderType, roots);
    case 12:
      return local(kSharedUserDataFolderType, roots);
    case 14:
      return std::string("/tmp");
    case 15:
      return runningApplication(roots);
    case 16: {
      auto path = runningApplication(roots);
      // dirName trims in place: "/opt/x/ZOV.app" becomes "/opt/x".
      if (path) dirName(*path);
      return path;
    }
    case 17:
      return withSuffix(resolve(2, roots), "/Tavix");
    case 18:
      return withSuffix(resolve(11, roots), "/Tavix");
    case 19:
      return withSuffix(resolve(12, roots), "/Tavix");
    case 20:
      return withSuffix(resolve(2, roots), "/Tavix/QUBO");
    case 21:
      return withSuffix(resolve(11, roots), "/Tavix/QUBO");
    case 22:
      return withSuffix(resolve(12, roots), "/Tavix/QUBO");
    case 23:
      // Ids 23 and 29 use the machine utilities type directly, because no id names that folder;
      // their suffixes end with a slash.
      return withSuffix(local(kUtilitiesFolderType, roots), "/Portivo/");
    case 24:
      return withSuffix(resolve(2, roots), "/Tavix/QUBO/Pelvo");
    case 25:
      return withSuffix(resolve(11, roots), "/Tavix/QUBO/Pelvo");
    case 26:
      return withSuffix(resolve(2, roots), "/Tavix/Portivo/PTVRefs");
    case 27:
      return withSuffix(resolve(2, roots), "/Tavix/TDCRefs");
    case 28:
      return withSuffix(resolve(2, roots), "/Tavix/Tavix Desktop Common");
    case 29:
      return withSuffix(local(kUtilitiesFolderType, roots), "/Tavix Nimbrel/");
    case 30:
      return local(kPreferencesFolderType, roots);
    // Covers 1, 4 to 7, 10, 13 and everything above 30.
    default:
      return std::nullopt;
  }
}

}  // namespace

bool getSpecialFolderPath(SpecialFolderId id, std::string& path, const FolderRoots& roots) {
  auto resolved = resolve(id, roots);
  if (!resolved) return false;
  // The output is assigned only here, so every failure leaves the caller's string as it was.
  path = std::move(*resolved);
  return true;
}

bool getSpecialFolderPath(SpecialFolderId id, std::string& path) {
  // "/tmp" needs none of the roots, so an empty set is passed and FolderRoots::current() is not
  // called.
  if (id == 14) return getSpecialFolderPath(id, path, FolderRoots{});
  return getSpecialFolderPath(id, path, FolderRoots::current());
}

// The user domain here means the process's own user (roots.processUser), whereas ids 9 and 11 use
// the console user.
bool findFolderPath(FolderDomain domain, FolderType type, std::string& path) {
  const FolderRoots roots = FolderRoots::current();
  auto found = lookup(domain, type, roots, roots.processUser);
  if (!found) return false;
  path = std::move(*found);
  return true;
}

// Same result as getSpecialFolderPath(15) with the process's current roots.
bool getAppBundleOrExecutablePath(std::string& path) { return getSpecialFolderPath(15, path); }


}  // namespace qubo
