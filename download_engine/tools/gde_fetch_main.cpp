// gde_fetch: downloads one file with the engine and prints its events, one per line, on standard output.
//   gde_fetch URL FOLDER [--name=N] [--threads=N] [--segment=BYTES] [--adaptive=0|1] [--single]
//             [--no-resume] [--quiet] [--timeout=SECONDS]
// Credentials come from the environment (GDE_SERVER_USER, GDE_SERVER_PASSWORD, GDE_PROXY_USER,
// GDE_PROXY_PASSWORD), never from the command line. Exit status: 0 complete, 2 engine error, 3 time-out,
// 1 bad usage or a refused call.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "download_engine/gde_file_downloader.h"

namespace {

// Prints engine events on standard output and records how the download ended for main to wait on;
// onEvent runs on engine threads.
class Printer : public IDleIntercept {
 public:
  explicit Printer(bool quiet) : quiet_(quiet) {}
  int32_t onEvent(int32_t type, const void* data, int32_t length) override {
    if (type == DLE_EVENT_PROGRESS) {
      auto* p = static_cast<const DLEProgressData*>(data);
      // --quiet drops progress lines, but completion still ends the wait.
      if (!quiet_) std::printf("progress %llu %d\n", static_cast<unsigned long long>(p->bytesDone), p->state);
      if (p->state == DLE_PROGRESS_COMPLETE) finish(1);
    } else if (type == DLE_EVENT_ERROR) {
      auto* s = static_cast<const DLEStatusStruct*>(data);
      // Errors are printed whatever --quiet says.
      std::printf("error %d %d %u %d %s\n", s->code, s->extendedCode, s->retryable, s->action,
                  s->message.c_str());
      finish(2);
    } else if (type == DLE_EVENT_COMPLETE) {
      // Prints exactly length bytes of the path, so no terminating zero is needed.
      std::printf("complete %.*s\n", length, static_cast<const char*>(data));
    } else if (type == DLE_EVENT_STARTED) {
      if (!quiet_) std::printf("started\n");
    }
    // Flushed after each event so that a program reading the pipe sees each line as it happens.
    std::fflush(stdout);
    return 0;
  }
  // Waits until the download ended or `deadline` passed; 1 complete, 2 error, 0 still running.
  int waitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns 0 if the deadline passes first, which main turns into exit status 3.
    ended_.wait_until(lock, deadline, [this] { return done_ != 0; });
    return done_;
  }

 private:
  void finish(int how) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The first outcome wins: an error after completion, or the reverse, leaves done_ as it was.
      if (done_ == 0) done_ = how;
    }
    ended_.notify_all();
  }

  bool quiet_;
  std::mutex mutex_;
  std::condition_variable ended_;
  int done_ = 0;  // guarded by mutex_
};

const char* env(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable becomes an empty string, so the preferences never receive a null pointer.
  return v ? v : "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: gde_fetch URL FOLDER [options]\n");
    return 1;
  }
  DLEInputStruct input;
  input.serverfullpath = argv[1];
  input.targetFolder = argv[2];
  // Adaptive thread control stays off unless --adaptive asks for it.
  input.adaptiveThreads = 0;
  bool quiet = false;
  // Seconds main waits for the end of the download before giving up with status 3.
  long timeout = 3600;
  for (int i = 3; i < argc; ++i) {
    std::string arg = argv[i];
    // Returns the text after key when arg starts with it, else nullptr: for --threads=8 it returns
    // "8".
    auto value = [&arg](const char* key) -> const char* {
      size_t n = std::strlen(key);
      return arg.compare(0, n, key) == 0 ? arg.c_str() + n : nullptr;
    };
    if (const char* v = value("--name=")) {
      input.targetFileName = v;
    } else if (const char* v = value("--threads=")) {
      // atoi yields 0 for text that is not a number.
      input.preferences.threadCount = static_cast<uint32_t>(std::atoi(v));
    } else if (const char* v = value("--segment=")) {
      input.preferences.segmentSize = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
    } else if (const char* v = value("--adaptive=")) {
      // Any nonzero number turns adaptive threads on: --adaptive=5 gives 1.
      input.adaptiveThreads = static_cast<uint8_t>(std::atoi(v) != 0);
    } else if (const char* v = value("--timeout=")) {
      timeout = std::atol(v);
    } else if (arg == "--single") {
      input.preferences.singleStream = 1;
    } else if (arg == "--no-resume") {
      input.resumeMetadata = 0;
    } else if (arg == "--quiet") {
      quiet = true;
    } else {
      std::fprintf(stderr, "gde_fetch: unknown option %s\n", argv[i]);
      // Returns before the library is initialised.
      return 1;
    }
  }
  input.preferences.serverUserName = env("GDE_SERVER_USER");
  input.preferences.serverPassword = env("GDE_SERVER_PASSWORD");
  input.preferences.proxyUserName = env("GDE_PROXY_USER");
  input.preferences.proxyPassword = env("GDE_PROXY_PASSWORD");

  GDELibRef* lib = nullptr;
  GDEFileDownloader* downloader = nullptr;
  Printer printer(quiet);
  // Stays 1 when initialising the library, creating the downloader, init or start fails.
  int status = 1;
  if (initGDELib(&lib) == 0 && createFileDownloader(&lib, &downloader) == 0) {
    for (int event : {DLE_EVENT_PROGRESS, DLE_EVENT_ERROR, DLE_EVENT_COMPLETE, DLE_EVENT_STARTED}) {
      downloader->addDLEIntercept(event, &printer);
    }
    int32_t rc = downloader->init(input);
    if (rc == 0) rc = downloader->start();
    if (rc != 0) {
      DLEStatusStruct last;
      downloader->getLastError(&last);
      // Reports the refused call's return code together with the downloader's last error.
      std::printf("refused %d %d %d %s\n", rc, last.code, last.extendedCode, last.message.c_str());
    } else {
      int done = printer.waitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(timeout));
      // Outcome 1 maps to 0, 2 stays 2, and a time-out (0) becomes 3.
      status = done == 1 ? 0 : done == 2 ? 2 : 3;
    }
    // Runs on every path once the downloader exists, including a time-out with the download still
    // running, and always before the library reference is released.
    closeFileDownloader(&downloader);
  }
  deinitGDELib(&lib);
  std::fflush(stdout);
  return status;
}
