/*
 * Path, folder and identifier helpers built on the foundation's file and folder functions. The two
 * support folders are the local utilities folder plus a fixed suffix, and they fail with an empty
 * path rather than fall back when that folder cannot be found. The main bundle path comes from the
 * running application's special folder unless a test override is set. That override is a
 * mutex-guarded static string, and resource lookups go through the same path.
 */
#include "bootstrapper/bootstrapper_utils.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include "foundation/files/file_utils.h"
#include "foundation/folders/special_folder_ids.h"
#include "foundation/strings/uuid_string.h"

namespace {

// False, `path` empty, when the utilities folder cannot be had (an unusable `rootPrefix`): a folder
// at the real root is never answered instead.
bool utilitiesFolderWith(const char* suffix, std::string& path) {
  std::string folder;
  // An empty answer is treated like a failed lookup.
  if (!qubo::findFolderPath(qubo::kLocalDomain, qubo::kUtilitiesFolderType, folder) || folder.empty()) {
    path.clear();
    return false;
  }
  path = folder + suffix;
  return true;
}

}  // namespace

bool pathExists(const char* path) { return path != nullptr && qubo::fileExists(path); }

bool getPtvSupportFolder(std::string& path) { return utilitiesFolderWith("/Portivo", path); }

bool getNxdSupportFolder(std::string& path) { return utilitiesFolderWith("/Tavix Nimbrel", path); }

bool getTempFolderPath(std::string& path) {
  path = "/tmp/";
  return true;
}


bool removeFileIfExists(const std::string& path, int& errorCode) {
  if (path.empty()) {
    errorCode = -80;
    return true;
  }
  struct stat info {};
  // lstat does not follow links, so a link, even a dangling one, counts as present and is removed.
  // When nothing is there, the result is true and errorCode is left untouched.
  if (::lstat(path.c_str(), &info) != 0) return true;
  if (!qubo::removePath(path, true)) {
    // EIO stands in when the removal failed without setting errno, so a failure never stores 0.
    errorCode = errno != 0 ? errno : EIO;
    return false;
  }
  return true;
}

bool createGUIDString(std::string& guid) { return qubo::createUUIDString(guid); }

bool makeDirectoryTree(const std::string& path) { return !path.empty() && qubo::createDirectory(path); }

bool createUniqueTempPath(std::string& path) {
  std::string guid;
  createGUIDString(guid);
  std::string candidate = "/tmp/" + guid;
  // mkdir creates only the last component and fails when the name already exists, so an existing
  // entry is never reused.
  if (::mkdir(candidate.c_str(), 0700) != 0) return false;
  path = candidate;
  return true;
}

namespace {

std::mutex& bundleOverrideMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& bundleOverride() {  // guarded by bundleOverrideMutex()
  static std::string path;
  return path;
}

}  // namespace

std::string mainBundlePath() {
  {
    std::lock_guard<std::mutex> lock(bundleOverrideMutex());
    // The returned copy is made while the lock is still held.
    if (!bundleOverride().empty()) return bundleOverride();
  }
  std::string path;
  // `path` is discarded when the lookup fails, so the answer is always empty rather than partial.
  if (!qubo::getSpecialFolderPath(qubo::kRunningApplicationFolderId, path)) return "";
  return path;
}

void overrideMainBundlePath(const std::string& path) {
  std::lock_guard<std::mutex> lock(bundleOverrideMutex());
  bundleOverride() = path;
}

bool mainBundleResourcePath(const std::string& name, const std::string& type, std::string& path) {
  std::string bundle = mainBundlePath();
  if (bundle.empty()) return false;
  std::string candidate = bundle + "/Contents/Resources/" + name + "." + type;
  if (!qubo::fileExists(candidate)) return false;
  path = candidate;
  return true;
}
