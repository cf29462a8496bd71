#pragma once

// Shared pieces of the engine's end-to-end tests: an observer that records every event, a library
// reference held for the whole test program, and file helpers.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "download_engine/engine_logger.h"
#include "download_engine/gde_file_downloader.h"
#include "testing/temp_dir.h"

namespace gde::testing {

using namespace std::chrono_literals;

// Holds the library reference for the whole test program (DLM.log stays open). The program's log folder
// (ZOV_ENGINE_LOG_FOLDER, one per test from CTest) starts empty, so what a test finds there is its own.
class EngineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (const char* folder = std::getenv("ZOV_ENGINE_LOG_FOLDER")) {
      std::error_code ignored;
      for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        std::filesystem::remove(entry.path(), ignored);
    }
    ASSERT_EQ(initGDELib(&lib), 0);
  }
  void TearDown() override { deinitGDELib(&lib); }
  static inline GDELibRef* lib = nullptr;
};

// Registered once per test program, however many of its files include this header.
inline const auto* const kEngineEnvironment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

inline std::string randomBytes(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::mt19937_64 rng(seed);
  for (size_t i = 0; i < size; i += 8) {
    uint64_t v = rng();
    for (size_t j = 0; j < 8 && i + j < size; ++j) bytes[i + j] = static_cast<char>(v >> (8 * j));
  }
  return bytes;
}

// Equality of two byte strings without printing them.
inline ::testing::AssertionResult sameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure()
         << "sizes " << actual.size() << " and " << expected.size() << ", first difference at byte " << at;
}

// Everything the engine logged in this program's log folder: DLM.log and its rotated copies.
inline std::string readAllEngineLogs() {
  std::string all;
  const std::filesystem::path folder = std::filesystem::path(engineLogPath()).parent_path();
  EXPECT_FALSE(folder.empty()) << "the engine has no log";
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    if (!entry.is_regular_file() || entry.path().filename().string().rfind("DLM", 0) != 0) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return all;
}

inline bool fileExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Records every event; observers are called on engine threads.
class Recorder : public IDleIntercept {
 public:
  // Answer for event 2 / 3 by segment number and attempt (1 = first); 0 = valid.
  std::function<int32_t(uint32_t segment, int attempt)> validate;

  int32_t onEvent(int32_t type, const void* data, int32_t length) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++counts_[type];
    int32_t answer = 0;
    switch (type) {
      case DLE_EVENT_PROGRESS: {
        auto* p = static_cast<const DLEProgressData*>(data);
        progress_.push_back(*p);
        break;
      }
      case DLE_EVENT_ERROR:
        errors_.push_back(*static_cast<const DLEStatusStruct*>(data));
        break;
      case DLE_EVENT_COMPLETE:
        completePath_.assign(static_cast<const char*>(data), length);
        break;
      case DLE_EVENT_ETAG:
        etagText_.assign(static_cast<const char*>(data), length);
        break;
      case DLE_EVENT_VALIDATE_SEGMENT: {
        auto* s = static_cast<const DLESegmentData*>(data);
        int attempt = ++attempts_[s->number];
        if (validate) {
          auto fn = validate;
          lock.unlock();
          answer = fn(s->number, attempt);
          lock.lock();
        }
        break;
      }
      default:
        break;
    }
    changed_.notify_all();
    return answer;
  }

  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(); });
  }
  // Waits until the download completed (progress state 5) or reported an error.
  bool waitForEnd(std::chrono::milliseconds limit = 60s) {
    return waitFor([this] { return completedLocked() || !errors_.empty(); }, limit);
  }
  // Waits until events of `type` arrived at least `n` times.
  bool waitForCount(int32_t type, int n, std::chrono::milliseconds limit = 60s) {
    return waitFor([&] { return counts_[type] >= n; }, limit);
  }
  bool waitForError(std::chrono::milliseconds limit = 60s) {
    return waitFor([this] { return !errors_.empty(); }, limit);
  }
  bool waitForProgressState(int32_t state, std::chrono::milliseconds limit = 10s) {
    return waitFor([&] { return !progress_.empty() && progress_.back().state == state; }, limit);
  }
  bool completed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return completedLocked();
  }
  std::vector<DLEStatusStruct> errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }
  std::vector<DLEProgressData> progress() {
    std::lock_guard<std::mutex> lock(mutex_);
    return progress_;
  }
  std::string completePath() {
    std::lock_guard<std::mutex> lock(mutex_);
    return completePath_;
  }
  std::string etagText() {
    std::lock_guard<std::mutex> lock(mutex_);
    return etagText_;
  }
  int count(int32_t type) {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_[type];
  }
  int attempts(uint32_t segment) {
    std::lock_guard<std::mutex> lock(mutex_);
    return attempts_[segment];
  }
  void clearErrors() {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.clear();
  }

 private:
  bool completedLocked() const {
    for (const auto& p : progress_) {
      if (p.state == DLE_PROGRESS_COMPLETE) return true;
    }
    return false;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int32_t, int> counts_;          // guarded by mutex_
  std::vector<DLEProgressData> progress_;  // guarded by mutex_
  std::vector<DLEStatusStruct> errors_;    // guarded by mutex_
  std::string completePath_;               // guarded by mutex_
  std::string etagText_;                   // guarded by mutex_
  std::map<uint32_t, int> attempts_;       // guarded by mutex_
};

// One engine download with a recorder registered for every event.
class Download {
 public:
  Download() {
    EXPECT_EQ(createFileDownloader(&EngineEnvironment::lib, &downloader), 0);
    for (int event : {1, 2, 3, 4, 6, 7, 8, 9, 10, 11}) downloader->addDLEIntercept(event, &recorder);
  }
  ~Download() {
    if (downloader) closeFileDownloader(&downloader);
  }
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;

  GDEFileDownloader* operator->() { return downloader; }
  DLEStatusStruct lastError() {
    DLEStatusStruct status;
    downloader->getLastError(&status);
    return status;
  }

  GDEFileDownloader* downloader = nullptr;
  Recorder recorder;
};

inline DLEInputStruct input(const std::string& url, const std::string& folder, uint32_t segment = 0x10000,
                            uint32_t threads = 12, bool adaptive = false) {
  DLEInputStruct in;
  in.serverfullpath = url;
  in.targetFolder = folder;
  in.preferences.segmentSize = segment;
  in.preferences.threadCount = threads;
  in.adaptiveThreads = adaptive ? 1 : 0;
  return in;
}

}  // namespace gde::testing
