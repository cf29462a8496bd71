// Log-line throughput of one file target, ZOV against spdlog's basic file sink flushing after every
// line (the usual synchronous, thread-safe, flushed file logger), at 1, 4 and 16 threads of one process
// and with two processes writing one file. ZOV keeps its cross-process lock throughout.
//
//   log_throughput_bench [--lines N] [--repetitions R] [--folder DIR]
//
// Prints, per case, the median nanoseconds per line of each logger over R runs and the ratio ZOV/spdlog
// (lower is better; the target is at most 1.5).

#include <fcntl.h>
#include <spawn.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/logging/log_target_default.h"
#include "foundation/logging/log_target_registry.h"
#include "foundation/logging/logger.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

enum class Kind { kZov, kSpdlog };

const char* kindName(Kind kind) { return kind == Kind::kZov ? "zov" : "spdlog"; }

// One logger of either kind writing `folder`/bench.log, set up before the clock starts.
class BenchLogger {
 public:
  BenchLogger(Kind kind, const std::string& folder) : kind_(kind) {
    const std::string path = folder + "/bench.log";
    if (kind == Kind::kZov) {
      target_ = std::make_unique<qubo::LogTargetDefault>("BENCH");
      target_->configure("bench.log", folder.c_str());
      qubo::LogTargetRegistry::getInstance().registerTarget(target_.get());
      zov_ = std::make_unique<qubo::Logger>("BENCH", "", "NXD", "ZOV", "Bench");
    } else {
      spd_ = spdlog::basic_logger_mt("bench" + std::to_string(::getpid()) + folder, path);
      // The same columns as a ZOV line, so both write the same bytes per line.
      spd_->set_pattern("%m/%d/%y %H:%M:%S:%e | [%l] |  | NXD | ZOV | Bench |  |  | %t | %v");
      spd_->flush_on(spdlog::level::trace);
    }
  }
  ~BenchLogger() {
    if (target_) qubo::LogTargetRegistry::getInstance().unregisterTarget(target_.get());
    if (spd_) spdlog::drop(spd_->name());
  }

  void line(int thread, int i) {
    if (kind_ == Kind::kZov) {
      zov_->info("Downloaded segment %d of %d (%d bytes) from thread %d", i, 4096, 1048576, thread);
    } else {
      spd_->info("Downloaded segment {} of {} ({} bytes) from thread {}", i, 4096, 1048576, thread);
    }
  }

 private:
  Kind kind_;
  std::unique_ptr<qubo::LogTargetDefault> target_;
  std::unique_ptr<qubo::Logger> zov_;
  std::shared_ptr<spdlog::logger> spd_;
};

// `threads` threads write `lines` lines in all; the nanoseconds per line.
double runThreads(Kind kind, const std::string& folder, int threads, int lines) {
  BenchLogger logger(kind, folder);
  std::vector<std::thread> workers;
  const int each = lines / threads;
  const auto start = Clock::now();
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&logger, t, each] {
      for (int i = 0; i < each; ++i) logger.line(t, i);
    });
  }
  for (auto& worker : workers) worker.join();
  const auto elapsed = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  return elapsed / (each * threads);
}

// Child of the two-process case: sets up, says so on descriptor 4, waits for the gate on descriptor 3,
// writes its lines.
int childMain(Kind kind, const std::string& folder, int lines) {
  BenchLogger logger(kind, folder);
  const char ready = 'r';
  if (::write(4, &ready, 1) != 1) return 2;
  ::close(4);
  char ignored;
  while (::read(3, &ignored, 1) > 0) {
  }
  for (int i = 0; i < lines; ++i) logger.line(0, i);
  return 0;
}

std::string self() {
  char path[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// Two processes, one thread each, `lines` lines in all; the nanoseconds per line.
double runProcesses(Kind kind, const std::string& folder, int lines) {
  int gate[2];
  int ready[2];
  if (::pipe2(gate, O_CLOEXEC) != 0 || ::pipe2(ready, O_CLOEXEC) != 0) return -1;
  std::vector<pid_t> children;
  for (int c = 0; c < 2; ++c) {
    std::vector<std::string> args = {self(), "--child", kindName(kind), folder, std::to_string(lines / 2)};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, gate[0], 3);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 4);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) children.push_back(pid);
    posix_spawn_file_actions_destroy(&actions);
  }
  ::close(gate[0]);
  ::close(ready[1]);
  char byte;
  for (size_t c = 0; c < children.size(); ++c) {
    if (::read(ready[0], &byte, 1) != 1) break;
  }
  ::close(ready[0]);
  const auto start = Clock::now();
  ::close(gate[1]);
  bool ok = children.size() == 2;
  for (pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  const auto elapsed = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  return ok ? elapsed / (lines / 2 * 2) : -1;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--child") {
    return childMain(std::string(argv[2]) == "zov" ? Kind::kZov : Kind::kSpdlog, argv[3], std::atoi(argv[4]));
  }
  int lines = 200000;
  int repetitions = 5;
  std::string base = std::filesystem::temp_directory_path();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--lines") lines = std::max(16, std::atoi(argv[i + 1]));
    if (flag == "--repetitions") repetitions = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--folder") base = argv[i + 1];
  }
  std::string pattern = base + "/zov-log-bench.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string root = pattern;

  struct Case {
    const char* name;
    int threads;  // 0: two processes
  };
  const Case cases[] = {{"1 thread", 1}, {"4 threads", 4}, {"16 threads", 16}, {"2 processes", 0}};
  std::printf("log-line throughput, %d lines per run, median of %d runs (ns per line; lower is better)\n",
              lines, repetitions);
  std::printf("%-12s %12s %12s %10s\n", "case", "zov", "spdlog", "zov/spdlog");
  bool withinTarget = true;
  int run = 0;
  for (const Case& c : cases) {
    double figures[2];
    for (Kind kind : {Kind::kZov, Kind::kSpdlog}) {
      std::vector<double> samples;
      for (int r = 0; r < repetitions; ++r) {
        const std::string folder = root + "/run" + std::to_string(run++);
        std::filesystem::create_directory(folder);
        samples.push_back(c.threads > 0 ? runThreads(kind, folder, c.threads, lines)
                                        : runProcesses(kind, folder, lines));
        std::filesystem::remove_all(folder);
      }
      figures[kind == Kind::kZov ? 0 : 1] = median(samples);
    }
    const double ratio = figures[0] / figures[1];
    withinTarget = withinTarget && ratio <= 1.5;
    std::printf("%-12s %12.0f %12.0f %10.2f\n", c.name, figures[0], figures[1], ratio);
  }
  std::filesystem::remove_all(root);
  std::printf("target ZOV/spdlog <= 1.5 in every case: %s\n", withinTarget ? "met" : "NOT met");
  return 0;
}
