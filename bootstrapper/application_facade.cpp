/*
 * Keeps one process-wide facade behind an atomic pointer: getInstance makes it on first use,
 * destroyInstance stops the workflow threads, clears the pointer under instanceMutex and deletes
 * it, and quitOnSignal reads the pointer under that same mutex, so a signal either acts on a live
 * facade or finds none. The constructor makes the console user's folders and sets up ZOV.log
 * before the first line is logged. init then checks where the installer runs from, initialises the
 * session and binds the view mediator and the workflow manager to it; startWorkflow starts the
 * worker thread.
 */
#include "bootstrapper/application_facade.h"

#include <atomic>
#include <mutex>

#include "bootstrapper/bootstrapper_utils.h"
#include "bootstrapper/error_codes.h"
#include "bootstrapper/services/ets_helper.h"
#include "bootstrapper/services/neighbour_services.h"
#include "bootstrapper/services/view_mediator.h"
#include "foundation/files/trusted_folder.h"
#include "foundation/folders/path_utils.h"
#include "foundation/folders/special_folder_ids.h"
#include "foundation/logging/log_level.h"
#include "foundation/logging/log_target_registry.h"
#include "foundation/logging/logger.h"
#include "foundation/logging/user_logs_folder.h"
#include "platform/console_user.h"
#include "platform/settings.h"

namespace {

std::atomic<ApplicationFacade*> instance{nullptr};
// Held while the instance is cleared and while a signal's quit uses it, so that the quit never
// reaches a facade being deleted.
std::mutex instanceMutex;

// Makes `path`, a folder below the console user's home, for that user (see qubo::makeUserFolder);
// anything elsewhere is not the user's to have.
void makeUserFolder(const std::string& path, const zov::platform::UserAccount& user) {
  std::string home = user.home;
  // The added slash keeps a sibling such as /home/ab/x from matching the home /home/a.
  if (!home.empty() && home.back() != '/') home += '/';
  // Returns for an empty home or "/" alone, for the home itself and for paths outside it; e.g.
  // home /home/a with /home/a/.local/share/Tavix passes.
  if (home.size() < 2 || path.size() <= home.size() || path.compare(0, home.size(), home) != 0) return;
  std::string made;
  // Passes only the part below home, here ".local/share/Tavix"; the made path is not used.
  qubo::makeUserFolder(user, path.substr(home.size()), &made);
}

}  // namespace

// E.g. 256 and -256 become 1, while 215, 0 and -1 (low byte 0xFF) stay as they are.
int processExitStatus(int32_t code) { return code != 0 && (code & 0xFF) == 0 ? 1 : code; }

ApplicationFacade* ApplicationFacade::getInstance() {
  // No lock: the first call is made before any other thread exists, so this check and the store
  // below cannot race.
  ApplicationFacade* facade = instance.load();
  if (facade == nullptr) {
    facade = new ApplicationFacade();
    instance = facade;
  }
  return facade;
}

void ApplicationFacade::destroyInstance() {
  ApplicationFacade* facade = instance.load();
  if (facade == nullptr) return;
  // Workers are stopped first so that none is running while the facade is deleted.
  facade->workflowManager.stopThreads();
  {
    // A quitOnSignal holding the lock finishes before the pointer is cleared; one that comes later
    // finds null.
    std::lock_guard<std::mutex> lock(instanceMutex);
    instance = nullptr;
  }
  delete facade;
}

void ApplicationFacade::quitOnSignal(int signal) {
  std::lock_guard<std::mutex> lock(instanceMutex);
  ApplicationFacade* facade = instance.load();
  if (facade == nullptr) return;
  facade->logger->info("Quit requested by signal %d: cancelling the run", signal);
  ZOVSessionProxy& session = facade->session;
  session.quitConfirmed = true;
  int32_t noCode = 0;
  // Sets the cancelled code only while exitCode is still 0; a code already set is kept.
  session.exitCode.compare_exchange_strong(noCode, kErrorUserCancelled);
  session.userAnswer.cancel();
  // A window run's worker takes it as the answer to any question on screen.
  session.userAnswer.setPendingAction(kActionQuitConfirmed);
}

// Without a console user no folders are made and the logs folder, if found, is used without
// TavixDownload; if it isn't found, logFolder stays empty.
ApplicationFacade::ApplicationFacade()
    : logTarget("ZOV"), viewMediator(neighbourServices()->makeViewMediator()) {
  std::optional<zov::platform::UserAccount> user = zov::platform::consoleUser();
  if (user) {
    for (qubo::SpecialFolderId id : {qubo::kConsoleUserMakerFolderId, qubo::kConsoleUserQuboFolderId}) {
      std::string folder;
      if (qubo::getSpecialFolderPath(id, folder)) makeUserFolder(folder, *user);
    }
  }
  std::string logFolder;
  if (qubo::getUserLogsFolder(&logFolder) && user) {
    qubo::appendPathComponent(logFolder, "TavixDownload");
    makeUserFolder(logFolder, *user);
  }
  // Configured and registered before the logger exists, so the starting line below already reaches
  // ZOV.log.
  logTarget.configure("ZOV.log", logFolder.c_str());
  logTarget.setLevel(qubo::kLogInfo);
  qubo::LogTargetRegistry::getInstance().registerTarget(&logTarget);
  logger = std::make_unique<qubo::Logger>("ZOV", "", "NXD", "ZOV", "ApplicationFacade");
  logger->info("****************Starting ZOV workflow*******************");
  const std::shared_ptr<const zov::platform::Settings> settings = zov::platform::Settings::current();
  for (const std::string& warning : settings->warnings())
    logger->warn(nullptr, "Settings file %s: %s", settings->sourcePath().c_str(), warning.c_str());
}

ApplicationFacade::~ApplicationFacade() {
  // The exit-code line is logged only when NXD is not to be launched, and both lines come before
  // the target is unregistered, so they still reach the file.
  ETSHelper::destroyInstance();
  if (!session.shouldLaunchNXD.load()) {
    logger->info("NXD installation end with exit code: %d", session.exitCode.load());
  }
  logger->info("****************Closing ZOV workflow*******************");
  qubo::LogTargetRegistry::getInstance().unregisterTarget(&logTarget);
  logger.reset();
}

bool ApplicationFacade::init() {
  // Two dirName calls give the folder that holds the bundle's folder: .../opt/Tavix
  // Nimbrel/Installer/ZOV.app gives .../opt/Tavix Nimbrel.
  std::string location = mainBundlePath();
  qubo::dirName(location);
  qubo::dirName(location);
  std::string clientUtilities;
  std::string managerUtilities;
  qubo::getSpecialFolderPath(qubo::kClientUtilitiesFolderId, clientUtilities);
  qubo::getSpecialFolderPath(qubo::kManagerUtilitiesFolderId, managerUtilities);
  // Stripped on all three sides so a trailing slash cannot stop a match; an empty location is
  // never refused.
  qubo::stripTrailingSlashes(location);
  qubo::stripTrailingSlashes(clientUtilities);
  qubo::stripTrailingSlashes(managerUtilities);
  if (!location.empty() && (location == clientUtilities || location == managerUtilities)) {
    logger->error(nullptr, "ZOV can not run from location: %s", location.c_str());
    return false;
  }
  if (!session.init()) {
    logger->error(nullptr, "FAILED to init the session proxy");
    return false;
  }
  // Bound before the workflow manager's init, which is handed this same mediator.
  viewMediator->bind(&session, &session.utils, &session.viewHandles);
  if (!workflowManager.init(&session, viewMediator.get())) {
    logger->error(nullptr, "FAILED to init the workflow manager");
    return false;
  }
  return true;
}

bool ApplicationFacade::startWorkflow() {
  workflowManager.startWorkerThread();
  return true;
}
