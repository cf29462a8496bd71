// The installer's entry point. The same program runs three ways: as the launcher (first argument
// exactly "--mode=nxdLauncher"), as the user instance that relaunches itself with administrator
// rights, and as that root instance, which runs the installation with a window or headless.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bootstrapper/application_facade.h"
#include "bootstrapper/elevated_relaunch.h"
#include "bootstrapper/launch/launcher_signal.h"
#include "bootstrapper/services/neighbour_services.h"
#include "bootstrapper/zov_session_proxy.h"
#include "foundation/files/file_utils.h"
#include "foundation/folders/special_folder_ids.h"
#include "platform/quit_signals.h"
#include "ui/core/window_services.h"
#ifdef ZOV_WITH_GTK
#include "ui/gtk/installer_window.h"
#endif

namespace {

int runRootInstance(ApplicationFacade* facade, int argc, char** argv) {
  std::fputs("Starting Installer...\n", stderr);
  if (!facade->init()) return kRunAbandonedExitCode;
  ZOVSessionProxy* session = facade->getSessionProxy();
  session->parseCommandLine(argc, argv);
  WorkflowManager* workflow = facade->getWorkflowManager();
  workflow->readCommandLine();
  // A window run ends the run itself (nothing is printed) and gives the exit status.
  if (!session->silent.load()) return neighbourServices()->makeWindowApplication()->run(*facade, argc, argv);

  workflow->runSilent();
  int32_t result = session->exitCode.load();
  if (result != 0) {
    std::fputs("Some error occured during installation. Instalaltion Cannot continue\n", stderr);
    std::fprintf(stderr, "Installer returning with erro code %d\n", result);
  } else {
    std::fprintf(stderr, "Installation Successful. Exiting with return code %d\n", result);
  }
  ApplicationFacade::destroyInstance();
  return processExitStatus(result);
}

// After a self-update the installer removes itself: a whole bundle only when it is one (it holds its
// product information), a bare executable as the one file it is.
void removeOwnApplication() {
  std::string application;
  if (!qubo::getSpecialFolderPath(qubo::kRunningApplicationFolderId, application)) return;
  bool isDirectory = false;
  if (!qubo::fileExists(application, isDirectory)) return;
  if (isDirectory && !qubo::fileExists(application + "/Contents/Resources/productInfo.xml")) return;
  qubo::removePath(application, isDirectory);
}

int runUserInstance(int argc, char** argv) {
  std::vector<std::string> arguments;
  ZOVUtils::buildLaunchArguments(argc, argv, arguments);
  bool updateRun = false;
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) {
    if (argument == "--mode=update") updateRun = true;
    pointers.push_back(argument.c_str());
  }
  int count = static_cast<int>(pointers.size());
  pointers.push_back(nullptr);
  int status = launchElevated(count, pointers.data());
  if (status == 0) {
    ZOVUtils::launchNXD(count, pointers.data());
    loadNxdLaunchAgent();
  }
  if (updateRun) removeOwnApplication();
  ApplicationFacade::destroyInstance();
  return processExitStatus(status);
}

}  // namespace

int main(int argc, char** argv) {
  // The program, not the core library, plugs the window in: the window is built on top of the core.
#ifdef ZOV_WITH_GTK
  installWindowServices(openInstallerWindow);
#else
  installWindowServices(nullptr);
#endif
  // SIGTERM, SIGINT and SIGHUP are a confirmed quit for the launcher and the root run, which clean up
  // what they hold; taken before any thread exists. The user instance keeps the default actions: its
  // root copy gets a terminal's signals itself.
  if (argc >= 2 && std::strcmp(argv[1], "--mode=nxdLauncher") == 0) {
    zov::platform::QuitSignals quitSignals([](int) { cancelLauncherWait(); });
    ApplicationFacade::getInstance();
    bool result = launchNXDWithZOVAsNXDLauncher(argc, argv);
    ApplicationFacade::destroyInstance();
    return static_cast<int>(result) & 0xFF;
  }
  if (::geteuid() == 0) {
    zov::platform::QuitSignals quitSignals(ApplicationFacade::quitOnSignal);
    return runRootInstance(ApplicationFacade::getInstance(), argc, argv);
  }
  ApplicationFacade::getInstance();
  return runUserInstance(argc, argv);
}
