#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "download_engine/dle_types.h"

namespace gde {

// The adaptive thread probe: samples the download's throughput once a call (kB/s over whole seconds),
// smooths it over 8 samples, and when the smoothed throughput is steady decides whether one downloader
// thread more (2) or fewer (0) would help, or none (1). It damps whenever 501 or more serialization
// jobs wait. Used by the monitor thread only; the clock, byte total and queue length are injected.
class ThreadProbe {
 public:
  enum State : int32_t { kDamp = 0, kNop = 1, kExcite = 2, kProbeExcite = 3, kProbeDamp = 4 };
  enum Result : int32_t { kFewer = 0, kKeep = 1, kMore = 2 };

  using Source = std::function<uint64_t()>;
  // totalBytes: bytes downloaded so far; queuedWrites: serialization jobs waiting; nowSeconds: a
  // monotonic clock in whole seconds.
  ThreadProbe(Source totalBytes, Source queuedWrites, Source nowSeconds);

  void advance();
  int32_t step(bool* decided);
  void setState(int32_t state) { state_ = state; }
  int32_t state() const { return state_; }
  DLEProbeStatisticsData statistics() const;
  static const char* stateName(int32_t state);

  uint64_t currentAverage() const { return currentAverage_; }
  uint64_t referenceAverage() const { return referenceAverage_; }
  uint64_t variance() const { return variance_; }

 private:
  void updateStatistics();
  bool decide(int32_t* result);

  Source totalBytes_;
  Source queuedWrites_;
  Source nowSeconds_;

  int32_t state_ = kExcite;
  uint32_t sampleIndex_ = 7;
  uint32_t sampleCount_ = 0;
  int32_t previousState_ = kNop;
  int32_t probeModeA_ = kNop;
  int32_t probeModeB_ = kNop;
  std::array<uint64_t, 8> rateWindow_{};
  std::array<uint64_t, 8> averageWindow_{};
  uint64_t lastSampleTime_ = 0;
  bool haveSample_ = false;
  const char* divergenceText_ = "";
  bool decided_ = false;
  uint64_t lastTotalBytes_ = 0;
  uint64_t rateSum_ = 0;
  uint64_t currentAverage_ = 0;
  uint64_t averageSum_ = 0;
  uint64_t averageSquareSum_ = 0;
  uint64_t averageMean_ = 0;
  uint64_t averageSquareMean_ = 0;
  uint64_t variance_ = 0;
  uint64_t referenceAverage_ = 0;
  int32_t stabilityCount_ = 0;
  int32_t lastProbeDirection_ = kProbeExcite;
};

}  // namespace gde
