/*
 * Downloads one URL into a file with a single libcurl easy transfer and classifies the result. The
 * target file is opened first, then the handle is set up with one Transfer record shared by both
 * callbacks. writeBody stores the body and remembers a write errno; onProgress maps bytes onto the
 * caller's percent range, throttles reports and turns a cancel answer into an abort. After the
 * transfer, the curl code, the HTTP and CONNECT responses and the OS errno choose the outcome
 * code.
 */
#include "demo/engine/payload_download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>

#include "bootstrapper/pim_api.h"
#include "demo/engine/engine_codes.h"
#include "demo/engine/progress_channel.h"
#include "foundation/http/curl_handles.h"
#include "foundation/http/tls_policy.h"
#include "platform/unique_fd.h"

namespace zov::demo {

namespace {

// Progress is reported when the whole percent rises or when this long has passed since the last
// report.
constexpr auto kProgressInterval = std::chrono::milliseconds(250);

struct Transfer {
  int fd = -1;
  // Set by writeBody so a CURLE_WRITE_ERROR can be told apart: ENOSPC gives 208, and EACCES or
  // EPERM give 209.
  int writeErrno = 0;
  ProgressChannel* channel = nullptr;
  float fromPercent = 0;
  float toPercent = 0;
  int lastWholePercent = -1;
  std::chrono::steady_clock::time_point lastSent;
  std::chrono::steady_clock::time_point started;
  curl_off_t done = 0;
  curl_off_t total = 0;
  bool cancelled = false;
};

// Loops over short writes and EINTR; returning 0 instead of length makes libcurl fail the transfer
// with CURLE_WRITE_ERROR.
size_t writeBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  size_t written = 0;
  while (written < length) {
    const ssize_t n = ::write(transfer->fd, data + written, length - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      transfer->writeErrno = errno;
      return 0;
    }
    written += static_cast<size_t>(n);
  }
  return length;
}

float bytesPerSecond(const Transfer& transfer) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - transfer.started).count();
  // Average rate since the start, so 1,000,000 bytes after 4 s gives 250,000; it is 0 before any
  // time has passed.
  return seconds > 0 ? static_cast<float>(static_cast<double>(transfer.done) / seconds) : 0.0f;
}

float fractionDone(const Transfer& transfer) {
  // Stays 0 while the size is unknown (total 0), so progress holds at fromPercent.
  return transfer.total > 0 ? static_cast<float>(transfer.done) / static_cast<float>(transfer.total) : 0.0f;
}

int onProgress(void* user, curl_off_t total, curl_off_t done, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->done = done;
  transfer->total = total;
  const auto now = std::chrono::steady_clock::now();
  // Maps bytes onto the caller's range: from 0 to 80 with 500 of 1000 bytes gives 40.
  const float percent =
      transfer->fromPercent + (transfer->toPercent - transfer->fromPercent) * fractionDone(*transfer);
  const int whole = static_cast<int>(percent);
  // Skips a report only when neither a new whole percent nor the interval has come.
  if (whole <= transfer->lastWholePercent && now - transfer->lastSent < kProgressInterval) return 0;
  transfer->lastWholePercent = whole;
  transfer->lastSent = now;
  transfer->channel->setDownloadFigures(fractionDone(*transfer) * 100.0f, bytesPerSecond(*transfer));
  if (transfer->channel->send(PIM_PHASE_PROGRESS, percent) == PIM_ANSWER_CANCEL) {
    transfer->cancelled = true;
    // A non-zero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK, which the cancelled
    // flag then marks as a user cancel.
    return 1;
  }
  return 0;
}

void fail(DownloadOutcome& outcome, int32_t code, bool recoverable, std::string detail) {
  outcome.code = code;
  outcome.recoverable = recoverable;
  outcome.detail = std::move(detail);
}

}  // namespace

DownloadOutcome downloadPayload(const std::string& url, const std::string& targetPath,
                                ProgressChannel& channel, float fromPercent, float toPercent) {
  DownloadOutcome outcome;
  zov::platform::UniqueFd fd(
      ::open(targetPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) {
    fail(outcome, errno == EACCES ? kNoPermission : kDownloadFailed, false,
         "cannot create the download file");
    return outcome;
  }
  qubo::CurlEasy curl(curl_easy_init());
  if (!curl) {
    fail(outcome, kDownloadFailed, false, "cannot make a transfer");
    return outcome;
  }
  Transfer transfer;
  transfer.fd = fd.get();
  transfer.channel = &channel;
  transfer.fromPercent = fromPercent;
  transfer.toPercent = toPercent;
  transfer.started = std::chrono::steady_clock::now();

  char curlError[CURL_ERROR_SIZE] = {0};
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
  // HTTP statuses of 400 and above become CURLE_HTTP_RETURNED_ERROR, which is classified by
  // httpCode below.
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  qubo::applyTlsPolicy(handle);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 15L);
  // A rate under 1 byte per second for 30 s ends the transfer as CURLE_OPERATION_TIMEDOUT, which
  // is reported as 207.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 30L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, curlError);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "TavixPIM demo");
  if (!channel.proxyUserName().empty()) {
    curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, channel.proxyUserName().c_str());
    curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, channel.proxyPassword().c_str());
    curl_easy_setopt(handle, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
  }

  const CURLcode result = curl_easy_perform(handle);
  long httpCode = 0;
  long connectCode = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &httpCode);
  curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &connectCode);
  long osErrno = 0;
  curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &osErrno);
  outcome.percentDone = fractionDone(transfer) * 100.0f;
  outcome.bytesPerSecond = bytesPerSecond(transfer);
  // The final figures stay in the channel, so the failure record the caller sends carries them.
  channel.setDownloadFigures(outcome.percentDone, outcome.bytesPerSecond);

  if (result == CURLE_OK) {
    // fsync surfaces write errors deferred until the flush, such as ENOSPC, which becomes 208.
    if (::fsync(fd.get()) != 0) {
      fail(outcome, errno == ENOSPC ? kDiskFull : kDownloadFailed, false, "cannot write the download file");
      return outcome;
    }
    outcome.ok = true;
    return outcome;
  }
  // The error buffer's message is preferred; curl_easy_strerror is used only when the buffer is
  // empty.
  const std::string reason = curlError[0] != '\0' ? curlError : curl_easy_strerror(result);
  // An abort counts as a cancel only when onProgress set the flag; code then stays 0.
  if (result == CURLE_ABORTED_BY_CALLBACK && transfer.cancelled) {
    outcome.cancelled = true;
    outcome.detail = "cancelled";
  } else if (connectCode == 407 || httpCode == 407) {
    fail(outcome, kProxyAuthenticationRequired, true, "proxy authentication required");
  } else if (result == CURLE_WRITE_ERROR && transfer.writeErrno != 0) {
    const int error = transfer.writeErrno;
    fail(outcome,
         error == ENOSPC                       ? kDiskFull
         : (error == EACCES || error == EPERM) ? kNoPermission
                                               : kDownloadFailed,
         false, "cannot write the download file");
  } else if (result == CURLE_COULDNT_CONNECT && osErrno == ECONNREFUSED) {
    // The host answers but the service does not: as the installer's own downloads judge it.
    fail(outcome, kServerUnresponsive, true, reason);
  } else if (result == CURLE_COULDNT_CONNECT || result == CURLE_COULDNT_RESOLVE_HOST ||
             result == CURLE_COULDNT_RESOLVE_PROXY) {
    fail(outcome, kNetworkUnavailable, true, reason);
  } else if (result == CURLE_OPERATION_TIMEDOUT || result == CURLE_GOT_NOTHING ||
             result == CURLE_RECV_ERROR || result == CURLE_PARTIAL_FILE ||
             (result == CURLE_HTTP_RETURNED_ERROR && httpCode >= 500)) {
    // Timeouts, empty or broken replies and 5xx statuses count as a failing server and are
    // recoverable; other HTTP errors such as 404 fall to 201.
    fail(outcome, kServerUnresponsive, true, reason);
  } else {
    fail(outcome, kDownloadFailed, false, reason);
  }
  return outcome;
}

}  // namespace zov::demo
