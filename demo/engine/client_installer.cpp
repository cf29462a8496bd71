/*
 * Installs the client from a zip payload. install finds the client and common folders and makes a
 * staging folder inside the client folder. installFrom then extracts the payload there, moves the
 * NXD tree into place, copies the engine library into both Core folders, and writes the
 * installed-packages XML and a systemd user unit. install removes the staging folder afterwards,
 * whatever the outcome. Each step returns 0 or a code made by fail, which also fills the caller's
 * InstallFailure, and installFrom stops at the first nonzero code.
 */
#include "demo/engine/client_installer.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "bootstrapper/pim_api.h"
#include "demo/engine/engine_codes.h"
#include "foundation/files/file_utils.h"
#include "foundation/folders/special_folders.h"
#include "foundation/zip/unzip_handler.h"
#include "platform/launch_agent.h"
#include "platform/unique_fd.h"

namespace zov::demo {

namespace {

constexpr qubo::SpecialFolderId kCommonFolderId = 28;
constexpr qubo::SpecialFolderId kClientFolderId = 29;
// Path of the client executable below the client folder; placeClient looks for it in the staging
// copy before it moves NXD.
constexpr const char* kClientRelativePath = "NXD/Nimbrel.app/Contents/MacOS/Nimbrel";
constexpr const char* kInstalledPackagesFile = "installed_packages.xml";

// Puts exactly one slash between folder and name unless the folder already ends in one:
// join("/opt/x/", "a") and join("/opt/x", "a") both give "/opt/x/a", and an empty folder gives
// "/a".
std::string join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Replaces &, <, > and double quotes with entity references and passes every other byte through,
// so "a<b&c" becomes "a&lt;b&amp;c"; it is applied to all values placed in the generated XML.
std::string xmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The whole content of a file; false when it cannot be read.
bool readAll(const std::string& path, std::string& bytes) {
  // O_CLOEXEC keeps the descriptor from being inherited by programs started through exec.
  zov::platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  bytes.clear();
  // Reads in 64 KiB chunks from a stack buffer and appends each chunk, so files of any size are
  // read in full.
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    // A read interrupted by a signal is retried instead of being treated as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // End of file means bytes holds the whole content; an empty file gives true with empty bytes.
    if (n == 0) return true;
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

// Writes `bytes` under a fresh name beside `path`, gives it `mode`, and renames it over `path`.
bool replaceFile(const std::string& path, const std::string& bytes, mode_t mode) {
  // mkostemp replaces the six X's in place with a unique suffix, so the temporary file sits in the
  // same folder as path and the rename below stays within one file system.
  std::string temporary = path + ".XXXXXX";
  zov::platform::UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd) return false;
  // The mode is set on the descriptor before anything is written, because mkostemp creates the
  // file readable only by its owner; if this fails, the write loop is skipped.
  bool ok = ::fchmod(fd.get(), mode) == 0;
  for (size_t written = 0; ok && written < bytes.size();) {
    const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, so the loop cannot spin without progress.
    ok = n > 0;
    if (ok) written += static_cast<size_t>(n);
  }
  // fsync makes the content durable before the rename publishes it, so a crash cannot leave the
  // target name on a partly written file.
  ok = ok && ::fsync(fd.get()) == 0;
  fd.reset();
  ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
  // On any failure the temporary file is deleted and path keeps its old content.
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

// lstat does not follow symbolic links, so a link that points at a regular file still gives false.
bool isRegularFile(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

ClientInstaller::ClientInstaller(std::string clientVersion, std::string engineVersion, std::string enginePath)
    : clientVersion_(std::move(clientVersion)),
      engineVersion_(std::move(engineVersion)),
      enginePath_(std::move(enginePath)) {}

std::string ClientInstaller::clientExecutable(const std::string& clientFolder) {
  return join(clientFolder, kClientRelativePath);
}

// Records code and reason and returns the code, so each step can fail with a single return
// statement.
int32_t ClientInstaller::fail(InstallFailure& failure, int32_t code, std::string reason) {
  failure.code = code;
  failure.reason = std::move(reason);
  return code;
}

int32_t ClientInstaller::install(const std::string& payloadPath, const std::function<void(float)>& progress,
                                 InstallFailure& failure) {
  std::string clientFolder;
  std::string commonFolder;
  if (!qubo::getSpecialFolderPath(kClientFolderId, clientFolder) ||
      !qubo::getSpecialFolderPath(kCommonFolderId, commonFolder)) {
    return fail(failure, kCreateFailed, "the machine-wide folders cannot be had");
  }
  if (!qubo::createDirectory(clientFolder))
    return fail(failure, kCreateFailed, "cannot create " + clientFolder);
  // Staging lives inside the client folder so that the later rename of NXD stays on one file
  // system; mkdtemp fills in the X's of staging in place.
  std::string staging = join(clientFolder, ".staging-XXXXXX");
  if (::mkdtemp(staging.data()) == nullptr)
    return fail(failure, kCreateFailed, "cannot create a staging folder");
  const int32_t code = installFrom(payloadPath, staging, clientFolder, commonFolder, progress, failure);
  // Runs whatever installFrom returned, so a failed install leaves no staging folder; on success
  // NXD has already been moved out of it.
  qubo::removePath(staging, true);
  return code;
}

int32_t ClientInstaller::installFrom(const std::string& payloadPath, const std::string& staging,
                                     const std::string& clientFolder, const std::string& commonFolder,
                                     const std::function<void(float)>& progress, InstallFailure& failure) {
  qubo::UnzipHandler unzip;
  if (!unzip.unzipTo(payloadPath.c_str(), staging.c_str(), false, -1)) {
    return fail(failure, kBadPayload, "the client package cannot be extracted");
  }
  // The package's engine is the maker-signed file; the loaded library holds only the signed bytes, so
  // its own copy would carry no signature and is the fall-back.
  const std::string packagedEngine = join(join(staging, "Core"), PIM_ENGINE_FILE_NAME);
  // enginePath_, the file this engine was loaded from, is used only when the payload has no
  // regular file at Core/PIM_ENGINE_FILE_NAME.
  const std::string engineSource = isRegularFile(packagedEngine) ? packagedEngine : enginePath_;
  // The client is placed before any engine is copied, so a payload without the client program
  // fails with kBadPayload and leaves the engines as they were.
  if (int32_t code = placeClient(staging, clientFolder, failure); code != 0) return code;
  // Progress goes 0.4, 0.7, 0.85 and 1.0 as stages complete; a failing stage returns before the
  // next report.
  progress(0.4f);
  // The common folder is written first; if the copy into the client's own Core then fails, the
  // common copy stays replaced.
  if (int32_t code = copyEngine(engineSource, join(commonFolder, "Core"), failure); code != 0) return code;
  if (int32_t code = copyEngine(engineSource, join(clientFolder, "Core"), failure); code != 0) return code;
  progress(0.7f);
  if (int32_t code = writeInstalledPackages(clientFolder, failure); code != 0) return code;
  progress(0.85f);
  if (int32_t code = writeLaunchAgent(clientFolder, failure); code != 0) return code;
  progress(1.0f);
  return 0;
}

int32_t ClientInstaller::placeClient(const std::string& staging, const std::string& clientFolder,
                                     InstallFailure& failure) {
  if (!isRegularFile(join(staging, kClientRelativePath))) {
    return fail(failure, kBadPayload, "the client package holds no client program");
  }
  const std::string target = join(clientFolder, "NXD");
  // The old NXD is deleted only after the payload is known to hold the client, and it must go
  // first because rename cannot replace a non-empty directory.
  qubo::removePath(target, true);
  if (::rename(join(staging, "NXD").c_str(), target.c_str()) != 0) {
    return fail(failure, kCreateFailed,
                std::string("cannot put the client in place: ") + std::strerror(errno));
  }
  return 0;
}

int32_t ClientInstaller::copyEngine(const std::string& source, const std::string& folder,
                                    InstallFailure& failure) {
  std::string bytes;
  // The whole engine is read into memory once per call and written through replaceFile, so the
  // target holds either the old file or the complete new one.
  if (!readAll(source, bytes)) return fail(failure, kCopyFailed, "cannot read the engine library");
  if (!qubo::createDirectory(folder)) return fail(failure, kCreateFailed, "cannot create " + folder);
  if (!replaceFile(join(folder, PIM_ENGINE_FILE_NAME), bytes, 0755)) {
    return fail(failure, kCopyFailed, "cannot copy the engine library into " + folder);
  }
  return 0;
}

int32_t ClientInstaller::writeInstalledPackages(const std::string& clientFolder, InstallFailure& failure) {
  // Builds one package element whose id fills both packageid and name; all three values are
  // escaped.
  auto element = [](const std::string& id, const std::string& location, const std::string& version) {
    return "  <installed_package_element>\n    <packageid>" + xmlEscaped(id) + "</packageid>\n    <name>" +
           xmlEscaped(id) + "</name>\n    <target_location>" + xmlEscaped(location) +
           "</target_location>\n    <version>" + xmlEscaped(version) +
           "</version>\n  </installed_package_element>\n";
  };
  // Two entries: the client as NXDC at clientFolder/NXD with clientVersion_, and the engine as
  // NBLBS at clientFolder/Core with engineVersion_.
  const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<package_installation_info>\n" +
                           element("NXDC", join(clientFolder, "NXD"), clientVersion_) +
                           element("NBLBS", join(clientFolder, "Core"), engineVersion_) +
                           "</package_installation_info>\n";
  // Core already exists here because copyEngine created it earlier in installFrom.
  if (!replaceFile(join(join(clientFolder, "Core"), kInstalledPackagesFile), text, 0644)) {
    return fail(failure, kCreateFailed, "cannot write the installed packages");
  }
  return 0;
}

int32_t ClientInstaller::writeLaunchAgent(const std::string& clientFolder, InstallFailure& failure) {
  const auto folder = zov::platform::launchAgentsFolder();
  // A missing folder and one that cannot be created fail with the same code and reason.
  if (!folder || !qubo::createDirectory(*folder))
    return fail(failure, kCreateFailed, "cannot create the unit folder");
  // The executable path is quoted in ExecStart because the client folder can contain spaces.
  const std::string unit =
      "[Unit]\nDescription=Nimbrel desktop client\n\n[Service]\nType=oneshot\nExecStart=\"" +
      clientExecutable(clientFolder) + "\" --mode=agent\n\n[Install]\nWantedBy=default.target\n";
  if (!replaceFile(join(*folder, zov::platform::kNxdLaunchAgentUnit), unit, 0644)) {
    return fail(failure, kCreateFailed, "cannot write the launch agent");
  }
  return 0;
}

}  // namespace zov::demo
