/*
 * Runs one installation on the caller's thread: the request is parsed, the payload is downloaded
 * into a scratch folder, and then ClientInstaller installs it. One ProgressChannel carries every
 * record, with the download filling 0 to kDownloadShare percent and the install the rest. After
 * each phase record, a cancel answer ends the run. Every failure or cancel stores a status text
 * before returning its code, and the scratch folder is removed when run returns, whichever path it
 * takes.
 */
#include "demo/engine/install_workflow.h"

#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "demo/engine/client_installer.h"
#include "demo/engine/engine_codes.h"
#include "demo/engine/engine_request.h"
#include "demo/engine/install_status.h"
#include "demo/engine/payload_download.h"
#include "demo/engine/progress_channel.h"
#include "foundation/files/file_utils.h"

namespace zov::demo {

namespace {

// Install progress `done` maps to 80 + 20 * done, so done 0.5 reports 90.
constexpr float kDownloadShare = 80.0f;

// A private folder for the payload, removed with its content.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string path = "/tmp/zov-pim-XXXXXX";
    // mkdtemp fills in the X's and creates the folder; on failure path_ stays empty, which run
    // reports as kCreateFailed.
    if (::mkdtemp(path.data()) != nullptr) path_ = path;
  }
  ~ScratchFolder() {
    if (!path_.empty()) qubo::removePath(path_, true);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class InstallRun {
 public:
  // Null proxy strings become empty, and an empty user name means downloads set no proxy
  // credentials.
  InstallRun(const PIMWorkflowData& data, EngineRequest request)
      : request_(std::move(request)),
        channel_(data.callback, data.proxyUserName != nullptr ? data.proxyUserName : "",
                 data.proxyPassword != nullptr ? data.proxyPassword : "") {}

  int32_t run(const std::string& enginePath, const std::string& engineVersion) {
    ScratchFolder scratch;
    if (scratch.path().empty()) return failed(kCreateFailed, "cannot create a folder for the download");
    const std::string payload = scratch.path() + "/client.zip";
    if (channel_.send(PIM_PHASE_DOWNLOAD_STARTED, 0) == PIM_ANSWER_CANCEL) return cancelled();
    if (int32_t code = download(payload); code != 0) return code;
    if (channel_.send(PIM_PHASE_DOWNLOAD_ENDED, kDownloadShare) == PIM_ANSWER_CANCEL) return cancelled();
    if (request_.faults.pauseBeforeInstallMs > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(request_.faults.pauseBeforeInstallMs));
    }
    if (channel_.send(PIM_PHASE_INSTALL_STARTED, kDownloadShare) == PIM_ANSWER_CANCEL) return cancelled();
    // An injected install fault fires after the install-started record and before ClientInstaller
    // is made.
    if (request_.faults.failAt == "install") {
      return failed(request_.faults.result != 0 ? request_.faults.result : kInstallFailed,
                    request_.faults.status.empty() ? "the installation failed" : request_.faults.status);
    }
    ClientInstaller installer(request_.clientVersion, engineVersion, enginePath);
    InstallFailure failure;
    const int32_t code = installer.install(
        payload,
        [this](float done) {
          // The answer is ignored; these records use the no-cancel phase while files are replaced.
          channel_.send(PIM_PHASE_NO_CANCEL_PROGRESS, kDownloadShare + (100.0f - kDownloadShare) * done);
        },
        failure);
    if (code != 0) return failed(code, failure.reason);
    channel_.send(PIM_PHASE_INSTALL_FINISHED, 100.0f);
    // With no injected failure, a non-zero result replaces success, so result 6 returns 6. Any
    // failAt value other than the two handled returns 0.
    return request_.faults.failAt.empty() ? request_.faults.result : 0;
  }

 private:
  // Downloads until it succeeds, fails for good, or is cancelled; 0 on success.
  int32_t download(const std::string& payload) {
    bool transientPending = request_.faults.transientError != 0;
    int networkAttempts = 0;
    for (;;) {
      DownloadOutcome outcome;
      // The injected download fault is produced again on every pass, so each retry answer meets
      // the same error.
      if (request_.faults.failAt == "download") {
        outcome.code = request_.faults.result != 0 ? request_.faults.result : kDownloadFailed;
        outcome.detail = request_.faults.status.empty() ? "the download failed" : request_.faults.status;
      } else if (transientPending) {
        transientPending = false;
        outcome.code = request_.faults.transientError;
        outcome.recoverable = true;
        outcome.detail = "the download was interrupted";
      } else {
        outcome = downloadPayload(request_.payloadUrl, payload, channel_, 0, kDownloadShare);
      }
      if (outcome.ok) return 0;
      if (outcome.cancelled) return cancelled();
      // Scaled to the bar, so percentDone 50 becomes 40; cancelled() also reports this value.
      lastPercent_ = outcome.percentDone * kDownloadShare / 100.0f;
      const int32_t answer =
          channel_.send(PIM_PHASE_PROGRESS, lastPercent_, outcome.code, outcome.recoverable);
      if (answer == PIM_ANSWER_RETRY && outcome.code == kNetworkUnavailable) {
        // Attempts are counted only for code 206. Failures 1 to 29 wait a second and retry, and
        // the 30th falls through to the failure records.
        if (++networkAttempts < kMaxNetworkAttempts) {
          std::this_thread::sleep_for(std::chrono::seconds(1));
          continue;
        }
      } else if (answer == PIM_ANSWER_RETRY) {
        // Other retries are unlimited. After a 212 retry, the channel already holds any new
        // credentials for the next downloadPayload.
        continue;
      }
      // Any other answer, cancel included, ends with a non-recoverable record carrying the error's
      // own code.
      channel_.send(PIM_PHASE_DOWNLOAD_FAILED, lastPercent_, outcome.code, false);
      return failed(outcome.code, "the client package could not be downloaded: " + outcome.detail);
    }
  }

  int32_t cancelled() {
    channel_.send(PIM_PHASE_DOWNLOAD_FAILED, lastPercent_, PIM_RESULT_CANCELLED, false);
    setInstallStatus("the installation was cancelled by the user");
    return PIM_RESULT_CANCELLED;
  }

  int32_t failed(int32_t code, const std::string& status) {
    setInstallStatus(status);
    return code;
  }

  EngineRequest request_;
  ProgressChannel channel_;
  float lastPercent_ = 0;
};

}  // namespace

int32_t runInstallWorkflow(const PIMWorkflowData& data, const char* enginePath, const char* engineVersion) {
  // Cleared first so a previous run's text is never read as this run's status; a parse failure
  // returns 41 without any callback.
  clearInstallStatus();
  EngineRequest request;
  std::string error;
  if (!EngineRequest::parse(data.applicationsXml, request, error)) {
    setInstallStatus(error);
    return kBadRequest;
  }
  InstallRun run(data, std::move(request));
  return run.run(enginePath != nullptr ? enginePath : "", engineVersion != nullptr ? engineVersion : "");
}

}  // namespace zov::demo
