/*
 * Reads the project's key=value settings and keeps one immutable snapshot per process. current()
 * loads on first use under gMutex. load takes the path from ZOV_CONFIG or the default, and prints
 * each warning. If fromFile fails, load falls back to settings parsed from empty text. fromFile
 * opens the file, checks its fstat through trustedFile, reads it with a size cap and hands the
 * text to fromText. fromText splits lines into values_ and then runs checkValues to collect
 * warnings. Readers hold a shared_ptr, so reload can swap gCurrent while an older snapshot is
 * still in use.
 */
#include "platform/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/unique_fd.h"

namespace zov::platform {
namespace {

std::mutex gMutex;
// Null until the first current(). It is only ever replaced whole, never changed in place.
std::shared_ptr<const Settings> gCurrent;  // guarded by gMutex

// Trims spaces, tabs, CR and LF at both ends, which also drops the CR of a CRLF line. For example,
// "  a b \r" becomes "a b", and all-blank text becomes an empty view.
std::string_view trim(std::string_view text) {
  const char* blanks = " \t\r\n";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// A file that no other user could have written: root trusts only its own, a user also root's.
bool trustedFile(const struct stat& st, std::string* error) {
  // The stat comes from fstat on the descriptor already opened, so these checks apply to the very
  // file that is then read.
  if (!S_ISREG(st.st_mode)) {
    *error = "not a regular file";
    return false;
  }
  const uid_t self = ::geteuid();
  // As root, group write is refused too. A root-owned 0664 file fails here. Read by another user,
  // the same file passes, because only the others-write bit is checked.
  if (self == 0) {
    if (st.st_uid != 0) {
      *error = "not owned by root";
      return false;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      *error = "writable by group or others";
      return false;
    }
  } else {
    if (st.st_uid != self && st.st_uid != 0) {
      *error = "owned by another user";
      return false;
    }
    if ((st.st_mode & S_IWOTH) != 0) {
      *error = "writable by others";
      return false;
    }
  }
  // The size is checked again while reading, since fstat's answer can go stale.
  if (st.st_size > static_cast<off_t>(Settings::kMaxFileSize)) {
    *error = "larger than " + std::to_string(Settings::kMaxFileSize) + " bytes";
    return false;
  }
  return true;
}

// Accepts one optional sign followed by 1 to 19 digits: "+100" passes, while "-", "" and "12a"
// fail.
bool isDecimal(std::string_view text) {
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  return !text.empty() && text.size() <= 19 && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The same eight words getBool understands, matched exactly, so "On" or "TRUE" fail.
bool isFlag(std::string_view v) {
  return v == "1" || v == "true" || v == "yes" || v == "on" || v == "0" || v == "false" || v == "no" ||
         v == "off";
}

// An absolute path without a ".." component.
bool isPlainAbsolutePath(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  // The added "/" lets a trailing ".." match too: "/srv/.." becomes "/srv/../" and is refused,
  // while "/srv/..x" passes.
  const std::string padded = std::string(path) + "/";
  return padded.find("/../") == std::string::npos;
}

std::shared_ptr<const Settings> load() {
  const char* fromEnv = std::getenv("ZOV_CONFIG");
  // An empty ZOV_CONFIG counts as unset.
  const std::string path = (fromEnv != nullptr && *fromEnv != '\0') ? fromEnv : Settings::kDefaultPath;
  std::string error;
  auto loaded = Settings::fromFile(path, &error);
  if (!loaded) {
    // A missing or refused default file stays silent; only a file named by ZOV_CONFIG gets its
    // reason printed.
    if (fromEnv != nullptr && *fromEnv != '\0') {
      std::fprintf(stderr, "ZOV: settings file %s ignored: %s\n", path.c_str(), error.c_str());
    }
    // Empty text gives no values, no warnings and an empty sourcePath.
    return std::make_shared<const Settings>(Settings::fromText(""));
  }
  for (const std::string& warning : loaded->warnings())
    std::fprintf(stderr, "ZOV: settings file %s: %s\n", path.c_str(), warning.c_str());
  return std::make_shared<const Settings>(std::move(*loaded));
}

}  // namespace

std::optional<Settings> Settings::fromFile(const std::string& path, std::string* error) {
  // Non-blocking: a FIFO named here must not hang the process before fstat tells what it is.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
  // O_NOFOLLOW makes open itself fail when the last path component is a symbolic link, and the
  // error is then strerror's text.
  if (!fd) {
    *error = std::strerror(errno);
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    *error = std::strerror(errno);
    return std::nullopt;
  }
  if (!trustedFile(st, error)) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    // A read cut short by a signal is simply retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::strerror(errno);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    // It may have grown since fstat.
    if (text.size() > kMaxFileSize) {
      *error = "larger than " + std::to_string(kMaxFileSize) + " bytes";
      return std::nullopt;
    }
  }
  Settings settings = fromText(text);
  // Only a file sets sourcePath_; settings built from text leave it empty.
  settings.sourcePath_ = path;
  return settings;
}

Settings Settings::fromText(std::string_view text) {
  Settings settings;
  // Counts every line, blank and comment lines included, so warning numbers match the file's own
  // lines.
  int number = 0;
  while (!text.empty()) {
    ++number;
    const auto end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    // A last line without '\n' is still parsed. A final '\n' leaves empty text, which ends the
    // loop without counting an extra line.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    const auto equals = line.find('=');
    // With no '=' the key is empty, and so is a key of only blanks, as in "= x". Both cases get
    // the warning below.
    const std::string_view key =
        equals == std::string_view::npos ? std::string_view{} : trim(line.substr(0, equals));
    if (key.empty()) {
      settings.warnings_.push_back("line " + std::to_string(number) + " ignored: not a key = value line");
      continue;
    }
    // Only the first '=' splits a line, so a value may contain more of them. insert_or_assign lets
    // a later line with the same key replace an earlier one.
    settings.values_.insert_or_assign(std::string(key), std::string(trim(line.substr(equals + 1))));
  }
  // Runs after every line is parsed and walks values_ in key order. Value warnings therefore
  // follow all line warnings and come sorted by key, not by line.
  settings.checkValues();
  return settings;
}

void Settings::checkValues() {
  auto warn = [this](std::string_view key, const std::string& value, const char* why) {
    warnings_.push_back(std::string(key) + " = \"" + value + "\" cannot be used: " + why);
  };
  for (const auto& [key, value] : values_) {
    if (key == "rootPrefix") {
      // An empty rootPrefix draws no warning.
      if (!value.empty() && !isPlainAbsolutePath(value))
        warn(key, value, "not an absolute path without \"..\" (no machine-wide folder is available)");
    } else if (key == "elevation") {
      if (value != "auto" && value != "pkexec" && value != "sudo")
        warn(key, value, "not auto, pkexec or sudo (auto is used)");
    } else if (key == "pdmMaxAssetSize") {
      if (!isDecimal(value)) warn(key, value, "not a number");
    } else if (key == "refuseCaseSensitiveVolumes") {
      if (!isFlag(value)) warn(key, value, "neither on nor off (off is used)");
    }
  }
}

std::optional<std::string> Settings::get(std::string_view key) const {
  // std::less<> lets a string_view look up a std::string key without building a temporary.
  const auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::string Settings::getOr(std::string_view key, std::string_view fallback) const {
  const auto it = values_.find(key);
  return it == values_.end() ? std::string(fallback) : it->second;
}

bool Settings::getBool(std::string_view key, bool fallback) const {
  const auto it = values_.find(key);
  if (it == values_.end()) return fallback;
  const std::string& v = it->second;
  if (v == "1" || v == "true" || v == "yes" || v == "on") return true;
  if (v == "0" || v == "false" || v == "no" || v == "off") return false;
  return fallback;
}

std::shared_ptr<const Settings> Settings::current() {
  std::lock_guard lock(gMutex);
  // Loading under the lock means concurrent first callers all get the one snapshot.
  if (!gCurrent) gCurrent = load();
  return gCurrent;
}

void Settings::reload() {
  // The file is read before the lock is taken, so other callers of current() are not held up by
  // file I/O.
  auto fresh = load();
  std::lock_guard lock(gMutex);
  gCurrent = std::move(fresh);
}

std::string setting(std::string_view key, std::string_view fallback) {
  // Each call takes the snapshot current at that moment, so two calls may see different files
  // around a reload.
  return Settings::current()->getOr(key, fallback);
}

bool settingFlag(std::string_view key, bool fallback) { return Settings::current()->getBool(key, fallback); }

}  // namespace zov::platform
