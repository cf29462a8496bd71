#pragma once

#include <memory>
#include <string>
#include <vector>

class Dictionary;

namespace qubo {
class Logger;
}

// The session's localisation and launch helpers. It owns the dictionary of the UI locale, filled
// once by `loadDictionary` before the workflow threads start and only read afterwards, so the
// lookups may run on any thread.
//
// Without a localisation subsystem there is no dictionary and every text is its English default.
class ZOVUtils {
 public:
  ZOVUtils();
  ~ZOVUtils();
  ZOVUtils(const ZOVUtils&) = delete;
  ZOVUtils& operator=(const ZOVUtils&) = delete;

  // Chooses the UI locale and reads its dictionary from the bundle; true when a dictionary was
  // read. A false result leaves the English defaults in place; it never stops the installer.
  bool loadDictionary();
  // The text of a key "$$$/ZOV/<key>=<English default>": the dictionary's, else the default after
  // the first "=" (the whole key text when it has none).
  void getLocalizedString(const std::string& keyText, std::string& text) const;
  std::string getLocalizedString(const std::string& keyText) const;

  // The arguments that the user instance hands to its elevated copy: its own, without any copy of the
  // options it sets itself, then shouldLaunchNXD=false, a new helper pipe name, the workflow
  // identifier and, for a customized product, the launch XML's path in /tmp. Always true.
  static bool buildLaunchArguments(int argc, const char* const* argv, std::vector<std::string>& arguments);
  // Launches the desktop client (or the older manager), detached, with the arguments the user
  // instance forwards; as the console user when this process is root. True when it started.
  static bool launchNXD(int argc, const char* const* argv);
  // The bundle's productInfo.xml; true, with the path, only when the file exists.
  static bool getProductInfoPath(std::string& path);

  // The process-wide logger of these helpers ("ZOV"; tags "", "Download", "ZOV", "ZOVUtils").
  static qubo::Logger& logger();

 private:
  std::unique_ptr<Dictionary> dictionary_;
};

// Replaces the first span from "@#"+tag to the next "@#" (both markers included) by `replacement`,
// in `text` itself; `result` receives a copy of the text. A text without such a span is unchanged.
void replaceVersionPlaceholder(std::string& result, std::string& text, const std::string& replacement,
                               const std::string& tag);

// The machine-wide folder of the client's launch agent: the user units below the rootPrefix setting.
bool getLaunchAgentsFolder(std::string& path);
// Loads the client's launch agent, when its unit file is installed, into the login user's service
// manager (`systemctl --user enable --now`, the program from the systemctlPath setting), as an argument
// vector; its output and result are ignored.
void loadNxdLaunchAgent();

// Opens a web address for the console user (http and https only): the `xdgOpenPath` program,
// detached, as that user, with the address as its one argument.
void openURL(const std::string& address);

// The main screen's resolution in dots per inch; always true. The window provides it from its
// display; a build without a window reports 72 x 72.
bool getMainScreenResolution(int& horizontal, int& vertical);
