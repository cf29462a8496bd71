// zov-demo: the README's first command. Runs the installer for real against a local package service
// and shows what happened. Must run as root (the installer's elevated copy does the installation).
//
//   zov-demo --bundle BUILT_ZOV_APP --engine TavixPIM.dylib --client Nimbrel --work FOLDER
//
// 1. Builds the package service in a private folder and starts nginx over HTTPS on 127.0.0.1.
// 2. Writes the installer's settings (every machine-wide folder under FOLDER/root, the service's CA,
//    the maker's signing root) and a copy of the installer bundle naming the service.
// 3. Runs the installer: a silent install from nothing; then a self-update run, which finds the engine
//    installed (no engine download) and launches the client.
// 4. Prints the exit codes and standard error, the workflow states from ZOV.log, what the service
//    served, the events posted to the recording event service (Python, HTTPS on 127.0.0.1), what
//    was installed where, the client's launch records and where the logs are.
// nginx is stopped before the program ends; FOLDER keeps the installed tree and the settings.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "demo/service/demo_package_service.h"
#include "demo/service/installer_bundle.h"
#include "demo/service/installer_run.h"
#include "platform/console_user.h"
#include "testing/services/recording_event_service.h"
#include "testing/services/run_command.h"

namespace {

namespace fs = std::filesystem;
using namespace zov::demo;

void heading(const std::string& text) { std::printf("\n== %s\n", text.c_str()); }

std::string joined(const std::vector<int>& states) {
  std::string text;
  for (int state : states) text += (text.empty() ? "" : " -> ") + std::to_string(state);
  return text.empty() ? "(none logged)" : text;
}

void showRun(const std::string& title, const InstallerRunResult& run, const std::string& logText) {
  heading(title);
  std::printf("exit code: %d   (%.1f s)\n", run.exitStatus,
              static_cast<double>(run.duration.count()) / 1000.0);
  std::printf("standard error:\n");
  for (const std::string& line : run.errorLines()) std::printf("  | %s\n", line.c_str());
  std::printf("workflow states: %s\n", joined(stateSequence(logText)).c_str());
}

void showRequests(const DemoPackageService& service, size_t from) {
  const auto requests = service.requests("/");
  for (size_t i = from; i < requests.size(); ++i) {
    const auto& r = requests[i];
    std::printf("  %s %s -> %d, %lld bytes%s\n", r.method.c_str(), r.uri.c_str(), r.status, r.bytesSent,
                r.range == "-" ? "" : (", range " + r.range).c_str());
  }
  if (from >= requests.size()) std::printf("  (none)\n");
}

void showEvents(const zov::testing::RecordingEventService& events, size_t from) {
  const auto recorded = events.events();
  for (size_t i = from; i < recorded.size(); ++i) {
    const auto& event = recorded[i];
    std::printf("  %s -> %d%s\n", event.field("eventCode").c_str(), event.status,
                event.problems.empty() ? "" : "  (malformed)");
  }
  if (from >= recorded.size()) std::printf("  (none)\n");
}

void showTree(const std::string& root) {
  std::vector<std::string> lines;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    lines.push_back("  " + fs::relative(entry.path(), root).string() + "  (" +
                    std::to_string(entry.file_size()) + " bytes)");
  }
  std::sort(lines.begin(), lines.end());
  for (const auto& line : lines) std::printf("/%s\n", line.c_str() + 2);
}

int run(const std::map<std::string, std::string>& args) {
  const std::string work = fs::absolute(args.at("--work")).string();
  fs::remove_all(work);
  fs::create_directories(work + "/root");
  fs::permissions(work, fs::perms(0755));
  const std::string record = work + "/client-launches.log";
  zov::testing::writeFile(record, "", 0666);

  heading("Package service");
  DemoServiceOptions options;
  options.enginePath = args.at("--engine");
  options.clientPath = args.at("--client");
  DemoPackageService service(options);
  std::printf("nginx serves %s over HTTPS\n", service.baseUrl().c_str());
  std::printf("applications XML: %s\n", service.packageServiceUrl().c_str());

  zov::testing::RecordingEventService events;
  std::printf("the event service records at https://%s\n", events.host().c_str());
  const std::string authorities = work + "/authorities.pem";
  zov::testing::writeFile(authorities,
                          zov::testing::readFile(service.tlsAuthority()) + zov::testing::readFile(events.caFile()));

  const std::string settings = work + "/zov.conf";
  writeSettingsFile(settings, {{"rootPrefix", work + "/root"},
                               {"caFile", authorities},
                               {"eventServiceHost", events.host()},
                               {"signingTrustAnchor", service.signingAnchor()},
                               {"demoClientRecord", record}});
  std::printf("settings: %s\n", settings.c_str());

  const auto user = zov::platform::consoleUser();
  const std::string log = user ? installerLogPath(*user) : std::string();

  InstallerRunOptions first;
  first.executable =
      InstallerBundle::make(args.at("--bundle"), work + "/run-1", service.packageServiceUrl()).executable;
  first.arguments = {"--mode=silent"};
  first.settingsPath = settings;
  FileTail firstLog(log);
  std::printf("running: %s --mode=silent\n", first.executable.c_str());
  const InstallerRunResult firstRun = runInstaller(first);
  showRun("Run 1: silent install from nothing (root)", firstRun, firstLog.appended());
  std::printf("requests served:\n");
  showRequests(service, 0);
  std::printf("events posted:\n");
  showEvents(events, 0);
  const size_t served = service.requests("/").size();
  const size_t posted = events.events().size();

  InstallerRunOptions second = first;
  second.executable =
      InstallerBundle::make(args.at("--bundle"), work + "/run-2", service.packageServiceUrl()).executable;
  second.arguments = {"--mode=update"};
  FileTail secondLog(log);
  std::printf("\nrunning: %s --mode=update\n", second.executable.c_str());
  const InstallerRunResult secondRun = runInstaller(second);
  showRun("Run 2: self-update run, engine already installed (root)", secondRun, secondLog.appended());
  std::printf("requests served (no /nblbs/ request: the installed engine was taken):\n");
  showRequests(service, served);
  std::printf("events posted:\n");
  showEvents(events, posted);

  int windowStatus = 0;
  if (const char* display = std::getenv("DISPLAY"); display != nullptr && *display != '\0') {
    // Run 3: the same installation in window mode on this display, its screens kept as pictures.
    InstallerRunOptions third = first;
    third.executable =
        InstallerBundle::make(args.at("--bundle"), work + "/run-3", service.packageServiceUrl()).executable;
    third.arguments = {};
    const std::string screens = work + "/screens";
    fs::create_directories(screens);
    FileTail thirdLog(log);
    std::printf("\nrunning: %s (window mode on display %s)\n", third.executable.c_str(), display);
    std::atomic<bool> ended{false};
    std::thread photographer([&] {
      // A picture of the screen every second while the window is up (at most 30).
      for (int shot = 0; shot < 30 && !ended.load(); ++shot) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        auto window = zov::testing::runCommand({"xdotool", "search", "--onlyvisible", "--name", "^Tavix Installer$"});
        if (window.exitCode != 0 || window.output.empty()) continue;
        char name[32];
        std::snprintf(name, sizeof name, "/window-%02d.png", shot);
        zov::testing::runCommand({"import", "-window", "root", screens + name});
      }
    });
    const InstallerRunResult thirdRun = runInstaller(third);
    ended = true;
    photographer.join();
    showRun("Run 3: window install (root)", thirdRun, thirdLog.appended());
    std::printf("screens: %s\n", screens.c_str());
    windowStatus = thirdRun.exitStatus;
  }

  heading("Installed under " + work + "/root");
  showTree(work + "/root");

  heading("Client launch records (" + record + ")");
  const auto launches = readLaunchRecords(record);
  if (launches.empty()) std::printf("  (no launch)\n");
  for (const auto& launch : launches) {
    std::string arguments;
    for (const auto& a : launch.arguments) arguments += " " + a;
    std::printf("  uid %u, euid %u:%s\n", launch.uid, launch.euid, arguments.c_str());
    // The demo client does not read the launch XML the installer wrote for it in /tmp: removed here.
    constexpr std::string_view kOption = "--inputXmlPath=";
    for (const auto& a : launch.arguments) {
      if (a.rfind("--inputXmlPath=/tmp/", 0) == 0) ::unlink(a.substr(kOption.size()).c_str());
    }
  }

  heading("Logs");
  std::printf("  installer log: %s\n", log.c_str());
  std::printf("  download engine log: %s\n", (fs::path(log).parent_path() / "DLM.log").c_str());
  std::printf("  this demo's files: %s\n", work.c_str());
  service.stop();
  events.stop();
  std::printf("\nThe package service and the event service are stopped.\n");
  return firstRun.exitStatus == 0 && secondRun.exitStatus == 0 && windowStatus == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args;
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  for (const char* key : {"--bundle", "--engine", "--client", "--work"}) {
    if (args.count(key) == 0) {
      std::fprintf(
          stderr,
          "usage: zov-demo --bundle ZOV.app --engine TavixPIM.dylib --client Nimbrel --work FOLDER\n");
      return 2;
    }
  }
  if (::geteuid() != 0) {
    std::fprintf(stderr, "zov-demo: run as root (the installer's elevated copy installs machine-wide)\n");
    return 2;
  }
  try {
    return run(args);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zov-demo: %s\n", error.what());
    return 1;
  }
}
