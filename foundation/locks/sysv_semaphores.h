#pragma once

#include <sys/types.h>

#include <chrono>
#include <initializer_list>
#include <string>

// System V semaphore sets as the instance locks use them. Every call retries EINTR; nothing logs.
namespace qubo::sysv {

// The folder whose inode keys the locks: the setting `lockKeyFolder`, "/tmp" by default.
std::string lockKeyFolder();

// One operation of a semop call.
struct SemOp {
  unsigned short index;
  short delta;
  short flags;  // IPC_NOWAIT, SEM_UNDO
};

// Who may use a set: its mode and the account that owns it.
struct Access {
  int mode;
  uid_t owner;
  gid_t group;
};

// Finds the set of `key` or creates it with `count` semaphores holding `initial`, mode 0666 unless
// `access` says otherwise (a set made by root is then given to `access->owner` before its values are
// set). Only the creator (IPC_CREAT | IPC_EXCL) sets the values, with one semop, which marks the set as
// ready (sem_otime); others wait up to `readyWait` for that mark. A set left unready for longer (its
// creator died in between) is removed and made again. -1 with errno on failure.
int openOrCreate(key_t key, int count, std::initializer_list<int> initial,
                 std::chrono::milliseconds readyWait = std::chrono::seconds(2), const Access* access = nullptr);

// True when the set has exactly `access.mode`, belongs to `access.owner` and was made by that account
// or by root: nobody else can have touched it.
bool isTrusted(int semId, const Access& access);

// The existing set of `key` with at least `count` semaphores, without creating it; -1 when none.
int find(key_t key, int count);

// True when the set's creator has set its values.
bool isReady(int semId);

// All operations at once, atomically. False with errno (EAGAIN when IPC_NOWAIT would block).
bool apply(int semId, std::initializer_list<SemOp> ops);

// The value of one semaphore; -1 with errno on failure.
int value(int semId, unsigned short index);

bool remove(int semId);

// Whether this process may remove the set: root, or the set's owner or creator.
bool mayRemove(int semId);

// errno values that mean the set is gone (removed by another process).
inline bool isGone(int error) { return error == EIDRM || error == EINVAL; }

}  // namespace qubo::sysv
