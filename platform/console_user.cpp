/*
 * Resolves the local account that the installer acts for. A set consoleUser setting decides alone,
 * as a number or as a name. Otherwise the sources are tried in turn: PKEXEC_UID and SUDO_UID when
 * the process runs as root, then the active seat0 user under systemd, then the real uid, and the
 * first uid that the password database knows wins. Both lookupUser overloads go through
 * lookupWith, which wraps the reentrant getpw*_r calls in a growing buffer.
 */
#include "platform/console_user.h"

#include <pwd.h>
#include <systemd/sd-daemon.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/settings.h"

namespace zov::platform {
namespace {

template <typename Lookup>
std::optional<UserAccount> lookupWith(Lookup lookup) {
  // sysconf gives -1 when it knows no limit, so the buffer then starts at 4096 bytes.
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 4096);
  for (;;) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int rc = lookup(&entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit: the buffer doubles (4096, 8192, …) while it is below 1
    // MiB. Past that, ERANGE falls through and is treated as a failure.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // A zero result with a null `found` means there is no such entry.
    if (rc != 0 || found == nullptr) return std::nullopt;
    return UserAccount{found->pw_uid, found->pw_gid, found->pw_name, found->pw_dir};
  }
}

std::optional<uid_t> parseUid(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  const char* end = text + std::strlen(text);
  unsigned long value = 0;
  auto [ptr, ec] = std::from_chars(text, end, value);
  // The whole text must be digits: "12abc" stops early and is refused. The cap is (uid_t)-2, so
  // the all-ones value is refused; with a 32-bit uid_t, 4294967294 passes and 4294967295 does not.
  if (ec != std::errc() || ptr != end || value > static_cast<unsigned long>(static_cast<uid_t>(-2))) {
    return std::nullopt;
  }
  return static_cast<uid_t>(value);
}

std::optional<uid_t> activeSeatUser() {
  // logind's seat data is asked only when the system was booted with systemd.
  if (::sd_booted() <= 0) return std::nullopt;
  uid_t uid = 0;
  // The session name is not wanted, only the uid. The call fails when seat0 has no active session.
  if (::sd_seat_get_active("seat0", nullptr, &uid) < 0) return std::nullopt;
  return uid;
}

}  // namespace

std::optional<UserAccount> lookupUser(uid_t uid) {
  return lookupWith([uid](passwd* entry, char* buf, size_t size, passwd** found) {
    return ::getpwuid_r(uid, entry, buf, size, found);
  });
}

std::optional<UserAccount> lookupUser(const std::string& name) {
  return lookupWith([&name](passwd* entry, char* buf, size_t size, passwd** found) {
    return ::getpwnam_r(name.c_str(), entry, buf, size, found);
  });
}

std::optional<UserAccount> consoleUser() {
  const std::string configured = setting("consoleUser");
  if (!configured.empty()) {
    if (auto uid = parseUid(configured.c_str())) return lookupUser(*uid);
    return lookupUser(configured);
  }
  // The two variables are honoured only for a root process; an unprivileged process's own
  // environment could name any uid.
  if (::getuid() == 0) {
    // pkexec's variable is tried before sudo's. A value that does not parse, or names no account,
    // moves on to the next source.
    for (const char* variable : {"PKEXEC_UID", "SUDO_UID"}) {
      if (auto uid = parseUid(std::getenv(variable))) {
        if (auto account = lookupUser(*uid)) return account;
      }
    }
  }
  if (auto uid = activeSeatUser()) {
    if (auto account = lookupUser(*uid)) return account;
  }
  // Last resort: the account of the real uid.
  return lookupUser(::getuid());
}

}  // namespace zov::platform
