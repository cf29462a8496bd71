#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace zov::platform {

// A local account as the password database gives it.
struct UserAccount {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
  std::string home;
};

std::optional<UserAccount> lookupUser(uid_t uid);
std::optional<UserAccount> lookupUser(const std::string& name);

// The user at the console, for whom the root copy of the installer works: the `consoleUser`
// setting (a login name or a numeric uid) when set; else, in a process running as root,
// PKEXEC_UID, then SUDO_UID; then the active user of seat0 when logind runs; then the real uid.
// Never changes the process's own ids. nullopt only when none of these names a known account.
std::optional<UserAccount> consoleUser();

}  // namespace zov::platform
