#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zov::platform {

// The project's settings: one key=value file, `/etc/zov/zov.conf` unless the environment variable
// ZOV_CONFIG names another. The file is opened without blocking and without following a link, and
// checked before a byte is read: a regular file of at most kMaxFileSize bytes; as root, owned by root
// and not writable by group or others; otherwise owned by the process's user or root and not writable
// by others. Any other file (a FIFO, a device, ...) is ignored (with a line on standard error) and the
// built-in defaults apply. Command-line options never reach the settings.
//
// Lines are "key = value"; blank lines and lines starting with '#' are skipped; surrounding
// whitespace is trimmed. A line that is neither, and a value that cannot be used (a relative or ".."
// `rootPrefix`, an unknown `elevation`, a number that is not one), gets a warning (`warnings()`,
// printed on standard error when the file is loaded); such a value is kept, and its users refuse it
// or take their default.
// Thread-safe: `current()` hands out an immutable snapshot.
class Settings {
 public:
  static constexpr const char* kDefaultPath = "/etc/zov/zov.conf";
  static constexpr size_t kMaxFileSize = 1 << 20;

  // The process-wide settings, read on first use.
  static std::shared_ptr<const Settings> current();
  // Reads the file again (after a test or the demo changed ZOV_CONFIG).
  static void reload();

  // Parses a file without the ownership rule; nullopt when it cannot be read. Used by `current`.
  static std::optional<Settings> fromFile(const std::string& path, std::string* error);
  static Settings fromText(std::string_view text);

  std::optional<std::string> get(std::string_view key) const;
  std::string getOr(std::string_view key, std::string_view fallback) const;
  // "1", "true", "yes", "on" are true; "0", "false", "no", "off" are false; anything else is `fallback`.
  bool getBool(std::string_view key, bool fallback) const;

  // The file the settings came from; empty when only defaults apply.
  const std::string& sourcePath() const { return sourcePath_; }
  // What was wrong with the file's lines and values, one text per problem ("line 3: ...").
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  void checkValues();

  std::map<std::string, std::string, std::less<>> values_;
  std::string sourcePath_;
  std::vector<std::string> warnings_;
};

// Shorthands for `Settings::current()->getOr(...)` / `getBool(...)`.
std::string setting(std::string_view key, std::string_view fallback = "");
bool settingFlag(std::string_view key, bool fallback);

}  // namespace zov::platform
