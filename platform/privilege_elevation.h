#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace zov::platform {

// Running a second copy of the installer as root, in place of the original platform's authorisation
// service: through pkexec (a graphical password dialog) or sudo, always as an argument vector started
// with posix_spawn and waited for by its own pid.
//
// The helper clears most of the environment, so the variables the root copy needs are passed
// explicitly through /usr/bin/env: the display (DISPLAY, XAUTHORITY, WAYLAND_DISPLAY,
// XDG_RUNTIME_DIR), the locale (LANG, LANGUAGE, LC_*), the proxies (http_proxy, https_proxy,
// no_proxy, either case) and ZOV_CONFIG (which a root process honours only for a root-owned file).
//
// Whether the root copy ran at all is told apart from the helper's own failures by the copy's first
// line on standard error ("Starting Installer..."): the helper's exit statuses (pkexec 126 dismissed,
// 127 refused; sudo 1) overlap with the copy's. Everything the child writes to standard error is
// passed on to ours. Stateless; call from one thread (the child is waited for by pid only).
enum class ElevationHelper { kPkexec, kSudo };

// The `elevation` setting: "pkexec" or "sudo"; "auto" or anything else: pkexec when a graphical
// session is present (DISPLAY or WAYLAND_DISPLAY) and pkexec is installed, else sudo.
ElevationHelper chooseElevationHelper();

// The command that runs `executable` with `arguments` as root through `helper`, with the variables
// above taken from `lookup` (getenv by default). sudo gets -n when standard input is not a terminal,
// since nobody could type a password then.
std::vector<std::string> elevationCommand(ElevationHelper helper, const std::string& executable,
                                          const std::vector<std::string>& arguments,
                                          const std::function<const char*(const char*)>& lookup = nullptr);

struct ElevatedRun {
  bool started = false;       // the helper was started (posix_spawn succeeded)
  int spawnError = 0;         // errno of a failed start
  bool waited = false;        // waitpid reported the helper's end
  int waitError = 0;          // errno of a failed wait
  int exitStatus = -1;        // the helper's exit status (0-255), or 128 + signal
  int endSignal = 0;          // the signal that ended the helper, 0 when it exited
  bool sentinelSeen = false;  // the root copy wrote `sentinel` as a line of standard error
};

// The path under which the helper's /usr/bin/env runs `executable`: the path itself, unless it holds
// "=" (env would read it as one more variable and run the next argument instead); then
// "/proc/<runningPid>/exe", when that is the same file (the process stays alive while its copy
// starts); else "" (it cannot be run safely).
std::string launchablePath(const std::string& executable, pid_t runningPid = ::getpid());

// Starts `command`, copies its standard error to ours while watching for `sentinel`, and waits for it.
ElevatedRun runElevated(const std::vector<std::string>& command, const std::string& sentinel);

// Exit statuses of the helpers when the root copy never started.
inline constexpr int kPkexecDismissed = 126;
inline constexpr int kPkexecNotAuthorized = 127;

}  // namespace zov::platform
