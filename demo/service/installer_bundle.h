#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zov::demo {

// The productInfo.xml values of a bundle beside its package-service URL. The defaults make a
// customized product (an applet), as the built bundle is.
struct ProductValues {
  std::string appletID = "NXD_Installer";
  std::string appletVersion = "1.0";
  std::string SAPCode;  // non-empty: a SAPCode product (productVersion 1.0, actionList install)
  std::string locale = "en_US";
};

// One copy of the built installer bundle for one run: `folder`/ZOV.app with the executable and the
// resources, productInfo.xml rewritten to name the package service. Readable and runnable by every
// user (mode 0755 folders), since the user instance runs it too. Throws std::runtime_error on failure.
struct InstallerBundle {
  std::string bundlePath;  // .../ZOV.app
  std::string executable;  // .../ZOV.app/Contents/MacOS/ZOV

  static InstallerBundle make(const std::string& builtBundle, const std::string& folder,
                              const std::string& packageServiceUrl, const ProductValues& product = {});
};

// Writes a settings file for the installer: "key = value" lines, owned by root, mode 0644 (the only
// kind a root process reads). Throws std::runtime_error on failure.
void writeSettingsFile(const std::string& path,
                       const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace zov::demo
