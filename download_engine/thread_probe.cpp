/*
 * Turns an injected byte total, clock and write backlog into a steer of the downloader thread
 * count. Each advance() writes one sample into two 8-slot rings, one holding rates in kB/s and one
 * holding the running averages of those rates, and recomputes their sums, means and variance.
 * step() answers kFewer at once when the backlog reaches 501. Otherwise it hands over to decide(),
 * which acts only when the averages are steady and compares the current average with the one saved
 * at the previous decision.
 */
#include "download_engine/thread_probe.h"

#include "download_engine/engine_logger.h"

namespace gde {

namespace {
// At or above this many waiting writes, step() returns kFewer without looking at throughput; 500
// waiting does not.
constexpr uint64_t kDampQueueLength = 501;
}

ThreadProbe::ThreadProbe(Source totalBytes, Source queuedWrites, Source nowSeconds)
    : totalBytes_(std::move(totalBytes)),
      queuedWrites_(std::move(queuedWrites)),
      nowSeconds_(std::move(nowSeconds)) {}

// Any value outside the five states, 9 for instance, is reported as "NOP".
const char* ThreadProbe::stateName(int32_t state) {
  switch (state) {
    case kDamp:
      return "DAMP";
    case kExcite:
      return "EXCITE";
    case kProbeExcite:
      return "PROBE_EXCITE";
    case kProbeDamp:
      return "PROBE_DAMP";
    default:
      return "NOP";
  }
}

void ThreadProbe::advance() {
  // sampleIndex_ starts at 7, so the first call writes slot 0; sampleCount_ stops at 8 so early
  // averages divide by the samples actually taken.
  sampleIndex_ = (sampleIndex_ + 1) % 8;
  if (sampleCount_ < 8) ++sampleCount_;
  updateStatistics();
}

void ThreadProbe::updateStatistics() {
  uint64_t n = sampleCount_;
  uint64_t now = nowSeconds_();
  uint64_t total = totalBytes_();
  uint64_t rate = 0;
  // The first sample only records a baseline and counts as rate 0; a later sample in the same
  // whole second also counts as 0 and keeps the old baseline, so its bytes go to the next sample.
  if (!haveSample_ || now == lastSampleTime_) {
    if (!haveSample_) {
      haveSample_ = true;
      lastSampleTime_ = now;
      lastTotalBytes_ = total;
    }
  } else {
    // Bytes per second divided by 1000: 3,000,000 bytes over 2 seconds gives 1500.
    rate = (total - lastTotalBytes_) / (now - lastSampleTime_) / 1000;
    lastSampleTime_ = now;
    lastTotalBytes_ = total;
  }
  rateSum_ = rateSum_ - rateWindow_[sampleIndex_] + rate;
  rateWindow_[sampleIndex_] = rate;
  currentAverage_ = rateSum_ / n;
  uint64_t old = averageWindow_[sampleIndex_];
  averageSum_ = averageSum_ - old + currentAverage_;
  // Variance of the stored averages as mean of squares minus square of mean, all with integer
  // division.
  averageSquareSum_ = averageSquareSum_ - old * old + currentAverage_ * currentAverage_;
  averageWindow_[sampleIndex_] = currentAverage_;
  averageMean_ = averageSum_ / n;
  averageSquareMean_ = averageSquareSum_ / n;
  variance_ = averageSquareMean_ - averageMean_ * averageMean_;
}

int32_t ThreadProbe::step(bool* decided) {
  decided_ = false;
  probeModeA_ = kNop;
  uint64_t waiting = queuedWrites_();
  probeModeB_ = waiting < kDampQueueLength ? kNop : kDamp;
  int32_t result = kKeep;
  // This branch sets the state directly and skips decide(), so referenceAverage_ keeps its old
  // value.
  if (waiting >= kDampQueueLength) {
    state_ = kDamp;
    decided_ = true;
    result = kFewer;
  } else if (!decide(&result)) {
    result = kKeep;
  }
  *decided = decided_;
  return result;
}

bool ThreadProbe::decide(int32_t* result) {
  // Steady means a standard deviation of at most a tenth of the mean: with mean 1000, t is 100 and
  // the variance may be at most 10000.
  uint64_t t = static_cast<uint64_t>(static_cast<double>(averageMean_) * 0.1);
  decided_ = variance_ <= t * t;
  if (!decided_) {
    *result = kKeep;
    return false;
  }
  bool trial = state_ == kProbeExcite || state_ == kProbeDamp;
  // Dead band around the reference: at 1000 it is 50 during a trial and 100 otherwise, so 1070
  // counts as a rise after a trial but as equal in kExcite.
  uint64_t d = static_cast<uint64_t>(static_cast<double>(referenceAverage_) * (trial ? 0.05 : 0.1));
  if (currentAverage_ > referenceAverage_ + d) {
    stabilityCount_ = 0;
    divergenceText_ = "Positive Divergence";
    switch (state_) {
      case kProbeDamp:
      case kDamp:
        state_ = kDamp;
        *result = kFewer;
        break;
      default:
        state_ = kExcite;
        *result = kMore;
        break;
    }
  } else if (currentAverage_ + d < referenceAverage_) {
    stabilityCount_ = 0;
    divergenceText_ = "negative Divergence";
    switch (state_) {
      case kDamp:
        state_ = kExcite;
        *result = kMore;
        break;
      case kProbeExcite:
        state_ = kNop;
        *result = kFewer;
        break;
      case kProbeDamp:
        state_ = kNop;
        *result = kMore;
        break;
      default:
        state_ = kDamp;
        *result = kFewer;
        break;
    }
  } else {
    if (state_ == kNop) {
      ++stabilityCount_;
      getGDELogger()->trace("the stability count is %d", stabilityCount_);
    } else {
      stabilityCount_ = 0;
    }
    divergenceText_ = "Equal Divergence";
    switch (state_) {
      case kDamp:
        *result = kFewer;
        break;
      case kNop:
        // After two steady equal steps in kNop a trial starts, and trials alternate direction;
        // lastProbeDirection_ starts at kProbeExcite, so the first trial removes a thread.
        if (stabilityCount_ >= 2) {
          if (lastProbeDirection_ == kProbeExcite) {
            state_ = kProbeDamp;
            getGDELogger()->trace("probe damping the system - %d", state_);
            *result = kFewer;
          } else {
            state_ = kProbeExcite;
            getGDELogger()->trace("probe exciting the system - %d", state_);
            *result = kMore;
          }
          lastProbeDirection_ = state_;
          stabilityCount_ = 0;
        } else {
          *result = kKeep;
        }
        break;
      case kExcite:
        state_ = kNop;
        *result = kKeep;
        break;
      case kProbeExcite:
        // A trial addition that brought no gain is taken back.
        state_ = kNop;
        *result = kFewer;
        break;
      default:  // kProbeDamp: the trial removal stands
        state_ = kDamp;
        *result = kFewer;
        break;
    }
  }
  // Each decision's average becomes the reference for the next one, and previousState_ is the
  // state just entered.
  referenceAverage_ = currentAverage_;
  previousState_ = state_;
  return true;
}

DLEProbeStatisticsData ThreadProbe::statistics() const {
  return DLEProbeStatisticsData{currentAverage_,           referenceAverage_,      variance_,
                                stateName(previousState_), stateName(probeModeA_), stateName(probeModeB_),
                                divergenceText_,           decided_ ? 1u : 0u};
}

}  // namespace gde
