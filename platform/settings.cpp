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
std::shared_ptr<const Settings> gCurrent;  // guarded by gMutex

std::string_view trim(std::string_view text) {
  const char* blanks = " \t\r\n";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// Root may only trust a file that no other user could have written.
bool trustedForRoot(const struct stat& st, std::string* error) {
  if (!S_ISREG(st.st_mode)) {
    *error = "not a regular file";
    return false;
  }
  if (st.st_uid != 0) {
    *error = "not owned by root";
    return false;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *error = "writable by group or others";
    return false;
  }
  return true;
}

std::shared_ptr<const Settings> load() {
  const char* fromEnv = std::getenv("ZOV_CONFIG");
  const std::string path = (fromEnv != nullptr && *fromEnv != '\0') ? fromEnv : Settings::kDefaultPath;
  std::string error;
  auto loaded = Settings::fromFile(path, &error);
  if (!loaded) {
    if (fromEnv != nullptr && *fromEnv != '\0') {
      std::fprintf(stderr, "ZOV: settings file %s ignored: %s\n", path.c_str(), error.c_str());
    }
    return std::make_shared<const Settings>(Settings::fromText(""));
  }
  return std::make_shared<const Settings>(std::move(*loaded));
}

}  // namespace

std::optional<Settings> Settings::fromFile(const std::string& path, std::string* error) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) {
    *error = std::strerror(errno);
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    *error = std::strerror(errno);
    return std::nullopt;
  }
  if (::geteuid() == 0 && !trustedForRoot(st, error)) return std::nullopt;
  if (!S_ISREG(st.st_mode)) {
    *error = "not a regular file";
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::strerror(errno);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  Settings settings = fromText(text);
  settings.sourcePath_ = path;
  return settings;
}

Settings Settings::fromText(std::string_view text) {
  Settings settings;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, equals));
    if (key.empty()) continue;
    settings.values_.insert_or_assign(std::string(key), std::string(trim(line.substr(equals + 1))));
  }
  return settings;
}

std::optional<std::string> Settings::get(std::string_view key) const {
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
  if (!gCurrent) gCurrent = load();
  return gCurrent;
}

void Settings::reload() {
  auto fresh = load();
  std::lock_guard lock(gMutex);
  gCurrent = std::move(fresh);
}

std::string setting(std::string_view key, std::string_view fallback) {
  return Settings::current()->getOr(key, fallback);
}

bool settingFlag(std::string_view key, bool fallback) { return Settings::current()->getBool(key, fallback); }

}  // namespace zov::platform
