/*
 * Finds out whether a folder's file system tells names apart by case: it creates a probe file with
 * a random lower-case name, looks up the upper-case spelling of that name, and compares device and
 * inode numbers. The probe is removed again before any result is returned.
 */
#include "platform/case_sensitivity_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <random>

#include "platform/unique_fd.h"

namespace zov::platform {

namespace {

std::string probeName() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz";
  std::random_device device;
  std::string name = ".zov-case-probe-";
  // Sixteen random letters make a clash with an existing name unlikely; the upper-cased copy
  // differs from the name in every letter, prefix included.
  for (int i = 0; i < 16; ++i) name += kLetters[device() % 26];
  return name;
}

}  // namespace

bool probeCaseSensitivity(const std::string& folder, bool& caseSensitive) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return false;

  std::string name;
  UniqueFd probe;
  // Only EEXIST leads to a new name and another try, at most 8 in all; any other open error ends
  // the probe.
  for (int attempt = 0; attempt < 8 && !probe; ++attempt) {
    name = probeName();
    probe.reset(
        ::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!probe && errno != EEXIST) return false;
  }
  if (!probe) return false;

  struct stat own {};
  bool ok = ::fstat(probe.get(), &own) == 0;
  std::string twin = name;
  for (char& c : twin) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct stat other {};
  bool twinFound = ::fstatat(dir.get(), twin.c_str(), &other, AT_SYMLINK_NOFOLLOW) == 0;
  // Both device and inode must match: the upper-case name must resolve to this very probe file,
  // not just to some file.
  bool sameFile = twinFound && other.st_dev == own.st_dev && other.st_ino == own.st_ino;
  ::unlinkat(dir.get(), name.c_str(), 0);
  if (!ok) return false;
  caseSensitive = !sameFile;
  return true;
}

}  // namespace zov::platform
