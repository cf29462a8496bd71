#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bootstrapper/product_info.h"
#include "bootstrapper/services/ipc_wrapper.h"
#include "bootstrapper/user_answer.h"
#include "bootstrapper/workflow_types.h"
#include "bootstrapper/zov_utils.h"
#include "bootstrapper/zov_view_handles.h"
#include "foundation/cmdline/command_line_parser.h"

class PIMHelperInterface;

// Proxy user name and password, handed out as one copy.
struct ProxyCredentials {
  std::string userName;
  std::string password;
};

// The per-run session record that the workflow, the window, the desktop-client channel and the
// analytics side share: paths, options, launch mode, workflow state, pending user action, proxy
// credentials, exit code.
//
// Threads. The main thread, the window's worker, the install thread and the channel's reader all
// use it. Every number and flag is a std::atomic, written at a discrete event and read on the next
// tick; every text is behind `textMutex_` and handed out as a copy; the proxy user name and password
// are read and written together. `productInfo`, `commandLine` and the work folder are filled before
// the worker threads start (by init, the command line and the bootstrap step on the stepping
// thread, which starts the install thread only later) and only read afterwards. The dictionary in
// `utils` is filled by init and only read afterwards.
//
// Ownership: the session owns its helper bridge and removes its work folder when destroyed; of the
// applications XML it deletes only a file of its own work folder, never a file named by a peer.
class ZOVSessionProxy {
 public:
  ZOVSessionProxy();
  ~ZOVSessionProxy();
  ZOVSessionProxy(const ZOVSessionProxy&) = delete;
  ZOVSessionProxy& operator=(const ZOVSessionProxy&) = delete;

  // Binds the engine interface, restarts the clock of the run, creates the run's work folder
  // "/tmp/<GUID>" (mode 0700), creates the helper bridge and loads the dictionary. False only when
  // the work folder cannot be made; a missing dictionary is logged and the English defaults apply.
  bool init();
  // Parses the process's arguments into `commandLine` (the parser's result is not needed) and keeps
  // them as given.
  void parseCommandLine(int argc, const char* const* argv);
  // The arguments given to parseCommandLine, program path first.
  std::vector<std::string> arguments() const;

  // Texts (copies, under textMutex_).
  void setProxyCredentials(const std::string& userName, const std::string& password);
  ProxyCredentials proxyCredentials() const;
  std::string proxyUserName() const;
  std::string workFolder() const;
  std::string systemCheckXmlPath() const;
  void setSystemCheckXmlPath(const std::string& path);
  std::string applicationsXmlPath() const;
  void setApplicationsXmlPath(const std::string& path);
  std::string productInfoXmlPath() const;
  void setProductInfoXmlPath(const std::string& path);
  std::string helperPath() const;
  void setHelperPath(const std::string& path);
  std::string helperBridgeName() const;
  void setHelperBridgeName(const std::string& name);
  std::string ptvHelperPipeName() const;
  void setPtvHelperPipeName(const std::string& name);
  std::string nbmInputXmlPath() const;
  void setNbmInputXmlPath(const std::string& path);
  std::string workflowId() const;
  void setWorkflowId(const std::string& id);

  std::atomic<bool> rememberCredentials{false};
  std::atomic<int32_t> workflowState{kStateNone};  // ZOVWorkflowState
  std::atomic<int32_t> invocationKind{0};          // 0 input XML given, 1 customized product, 2 double click
  // The screen state and the window's pending action, with their rules.
  UserAnswer userAnswer;
  ZOVViewHandles viewHandles;
  ZOVUtils utils;
  ProductInfo productInfo;
  qubo::CommandLineParser commandLine;
  std::atomic<bool> autoUpdate{false};
  std::atomic<int32_t> launchMode{kLaunchModeLegacy};  // ZOVLaunchMode
  std::atomic<bool> silent{false};
  std::atomic<bool> ignoreZOVLock{false};
  std::atomic<bool> shouldLaunchNXD{true};
  std::atomic<bool> quitConfirmed{false};
  std::atomic<PIMHelperInterface*> pimHelper{nullptr};
  std::atomic<int32_t> exitCode{0};
  std::atomic<bool> quitNeedsConfirmation{true};
  std::unique_ptr<CommBridgeImpl> helperBridge;  // made by init, before any worker thread
  std::atomic<bool> helperLaunched{false};
  std::atomic<float> progress{0.0f};
  std::atomic<float> lastSentProgress{0.0f};
  std::atomic<int64_t> startTime{0};  // seconds since 1970
  std::atomic<bool> networkNoticeShown{false};

 private:
  std::string text(const std::string& field) const;

  mutable std::mutex textMutex_;
  std::string proxyUserName_;           // guarded by textMutex_
  std::string proxyPassword_;           // guarded by textMutex_
  std::string workFolder_;              // guarded by textMutex_
  std::string systemCheckXmlPath_;      // guarded by textMutex_
  std::string applicationsXmlPath_;     // guarded by textMutex_
  std::string productInfoXmlPath_;      // guarded by textMutex_
  std::string helperPath_;              // guarded by textMutex_
  std::string helperBridgeName_;        // guarded by textMutex_
  std::string ptvHelperPipeName_;       // guarded by textMutex_
  std::string nbmInputXmlPath_;         // guarded by textMutex_
  std::string workflowId_;              // guarded by textMutex_
  std::vector<std::string> arguments_;  // guarded by textMutex_
};
