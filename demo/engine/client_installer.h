#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zov::demo {

// Installs the demo desktop client from its payload (a zip holding
// "NXD/Nimbrel.app/Contents/MacOS/Nimbrel" and the maker-signed engine "Core/TavixPIM.dylib") into the
// machine-wide folders, below the rootPrefix setting:
//   the client's folder (special folder 29, "/opt/Tavix Nimbrel/"): NXD/... from the payload;
//   Core/TavixPIM.dylib there and in the maker's common folder (special folder 28): the payload's
//   engine, byte for byte with its signature (without one in the payload: this library's own bytes);
//   Core/installed_packages.xml in the client's folder: the installed packages (NXDC, NBLBS);
//   the client's launch agent, a systemd user unit, in the folder of user units.
// Files are written to a fresh name and renamed into place, so a failure never leaves half a file;
// the old client is replaced only once the new one is extracted completely.
//
// Each step reports through `progress` (0 to 1). Failures return an installer code with a reason:
// 44 a folder or file cannot be created, 43 the engine cannot be copied, 45 the payload is not a
// usable client package.
struct InstallFailure {
  int32_t code = 0;
  std::string reason;
};

class ClientInstaller {
 public:
  ClientInstaller(std::string clientVersion, std::string engineVersion, std::string enginePath);

  // 0 on success; otherwise the failure's code, with `failure` filled.
  int32_t install(const std::string& payloadPath, const std::function<void(float)>& progress,
                  InstallFailure& failure);

  // The installed client executable below `clientFolder` (special folder 29).
  static std::string clientExecutable(const std::string& clientFolder);

 private:
  int32_t fail(InstallFailure& failure, int32_t code, std::string reason);
  int32_t installFrom(const std::string& payloadPath, const std::string& staging,
                      const std::string& clientFolder, const std::string& commonFolder,
                      const std::function<void(float)>& progress, InstallFailure& failure);
  int32_t placeClient(const std::string& staging, const std::string& clientFolder, InstallFailure& failure);
  int32_t copyEngine(const std::string& source, const std::string& folder, InstallFailure& failure);
  int32_t writeInstalledPackages(const std::string& clientFolder, InstallFailure& failure);
  int32_t writeLaunchAgent(const std::string& clientFolder, InstallFailure& failure);

  std::string clientVersion_;
  std::string engineVersion_;
  std::string enginePath_;
};

}  // namespace zov::demo
