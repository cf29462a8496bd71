// zov_lock_tool simple <id> | slot <id> <slots> [<kind> <name> <flag>]
//               race <simple|slot> <shared file> <processes> <first id> <keys>
// Makes one SimpleLock or SlotSemaphore (with the settings of ZOV_CONFIG) and answers commands read
// from standard input, one per line, with one line each:
//   lock     -> "ok" | "busy"       (tryLock / tryAcquire)
//   unlock   -> "ok" | "fail"       (unlock / release)
//   held     -> "yes" | "no"        (isLockedElsewhere / isInUse)
//   detach   -> "ok"                (destroys the object; the process stays)
//
// race: for each of <keys> fresh ids from <first id>, every one of <processes> racers meets the others
// at a barrier in <shared file> (so all try within a moment), makes its object (a SimpleLock, or a
// SlotSemaphore of 1 slot), tries to take it and counts a success in the file, meets the others again
// while still holding, and then lets go. Prints "done", or "timeout" when a barrier is not met in time.
// The file holds one int arrival counter followed by one int success counter per key.
//   exit, or end of input: ends normally (the destructor runs); crash: ends by SIGKILL to itself.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "foundation/locks/simple_lock.h"
#include "foundation/locks/slot_semaphore.h"

namespace {

using Counter = std::atomic<int>;

bool meet(Counter& arrived, int target) {
  arrived.fetch_add(1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (arrived.load() < target) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ::sched_yield();  // lets the others run on a machine with fewer cores than racers
  }
  return true;
}

int race(int argc, char** argv) {
  if (argc < 7) return 2;
  const bool simple = std::string(argv[2]) == "simple";
  const int processes = std::atoi(argv[4]);
  const uint32_t firstId = static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 0));
  const int keys = std::atoi(argv[6]);
  const int fd = ::open(argv[3], O_RDWR | O_CLOEXEC);
  const size_t size = sizeof(Counter) * static_cast<size_t>(keys + 1);
  void* map = fd >= 0 ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (map == MAP_FAILED) return 3;
  auto* counters = static_cast<Counter*>(map);
  qubo::SimpleLock(firstId).isLockedElsewhere();  // reads the settings before the first race
  int barrier = 0;
  for (int k = 0; k < keys; ++k) {
    if (!meet(counters[0], processes * ++barrier)) {
      std::cout << "timeout" << std::endl;
      return 4;
    }
    const uint32_t id = firstId + static_cast<uint32_t>(k);
    bool won = false;
    if (simple) {
      qubo::SimpleLock lock(id);
      won = lock.tryLock();
      if (won) counters[k + 1].fetch_add(1);
      if (!meet(counters[0], processes * ++barrier)) return 4;
    } else {
      qubo::SlotSemaphore slot(id, 1);
      won = slot.tryAcquire();
      if (won) counters[k + 1].fetch_add(1);
      if (!meet(counters[0], processes * ++barrier)) return 4;
    }
  }
  std::cout << "done" << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "race") return race(argc, argv);
  if (argc < 3) return 2;
  const std::string kind = argv[1];
  const uint32_t id = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0));
  std::unique_ptr<qubo::SimpleLock> simple;
  std::unique_ptr<qubo::SlotSemaphore> slot;
  if (kind == "simple") {
    simple = std::make_unique<qubo::SimpleLock>(id);
  } else if (kind == "slot" && argc >= 4) {
    const int slots = std::atoi(argv[3]);
    const int keyKind = argc >= 5 ? std::atoi(argv[4]) : 0;
    const std::string name = argc >= 6 ? argv[5] : "";
    const bool flag = argc >= 7 && std::string(argv[6]) == "1";
    slot = std::make_unique<qubo::SlotSemaphore>(id, slots, keyKind, name, flag);
  } else {
    return 2;
  }

  std::string line;
  while (std::getline(std::cin, line)) {
    std::string answer;
    if (!simple && !slot && line != "exit" && line != "crash") {
      answer = "?";
    } else if (line == "detach") {
      simple.reset();
      slot.reset();
      answer = "ok";
    } else if (line == "lock") {
      answer = (simple ? simple->tryLock() : slot->tryAcquire()) ? "ok" : "busy";
    } else if (line == "unlock") {
      answer = (simple ? simple->unlock() : slot->release()) ? "ok" : "fail";
    } else if (line == "held") {
      answer = (simple ? simple->isLockedElsewhere() : slot->isInUse()) ? "yes" : "no";
    } else if (line == "exit") {
      break;
    } else if (line == "crash") {
      ::kill(::getpid(), SIGKILL);
    } else {
      answer = "?";
    }
    std::cout << answer << std::endl;
  }
  return 0;
}
