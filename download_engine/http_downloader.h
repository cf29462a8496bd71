#pragma once

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "download_engine/download_error.h"
#include "download_engine/download_preference.h"
#include "download_engine/mutex.h"
#include "foundation/http/curl_handles.h"

namespace gde {

class HttpSession;

// One HTTP/HTTPS connection of the engine, on libcurl. A HEAD (getRemoteFileSize, createAndSendRequest)
// is one blocking request; a GET (sendRangeRequest, sendRequest) is an easy handle driven by a multi
// handle that belongs to the calling thread, so keep-alive connections are reused per thread, and its
// body is pulled with readWithRunLoop on that same thread. Every request is HTTP/1.1, without content
// decoding, follows at most 20 redirects over http/https only, verifies TLS peers (TLS 1.2 or newer, the
// system CAs plus the `caFile` setting), uses the session's proxies, answers Basic/Digest/NTLM challenges
// of server (401) and proxy (407) with the preference's credentials, shares cookies, DNS and TLS sessions
// process-wide, and gives up when no byte arrives for 120 s (HEADs and probes after 60 s).
//
// A range GET accepts only 206 with a Content-Range that matches the request (and the remote size when
// known) and an identity body of exactly the range's length; it carries If-Range with the session's
// ETag, so a changed file comes back as 200 and is refused.
//
// Threads: one owner thread calls everything except close() and wakeup(), which any thread may call:
// close() from another thread cancels (a waiting read returns 0 within about a second, with no error
// recorded) and leaves the release of the handle to the owner's next call.
class HttpDownloader {
 public:
  enum ReadResult { kReadFailed = 0, kReadData = 1, kReadEnd = 2, kReadNotInitialised = 3 };

  HttpDownloader();
  ~HttpDownloader();
  HttpDownloader(const HttpDownloader&) = delete;
  HttpDownloader& operator=(const HttpDownloader&) = delete;

  bool init(HttpSession* session);
  bool getRemoteFileSize(uint64_t* size);
  bool createAndSendRequest(const std::string& path);
  bool getHeaderValue(const std::string& name, std::string* value);
  bool probeByteRangeSupport(uint64_t expectedSize, bool forceHead);
  bool sendRangeRequest(uint64_t start, uint64_t end);
  bool sendRequest();
  int readWithRunLoop(uint8_t* buffer, uint32_t* bytesRead, uint32_t maxLength);
  void close();
  // Makes a read that waits for data return at once (with 0 bytes) so its caller sees a state change.
  void wakeup();
  void getLastError(DownloadError* error);
  uint32_t statusCode();

  // The URL a request goes to: scheme, host, ":port" unless it is the scheme's default, "/", path;
  // percent escapes are decoded and the result escaped once.
  static std::string buildUrl(const DownloadPreference& preference, const std::string& host,
                              const std::string& path);
  // 100, 200-206 and 304 pass; otherwise the error type of the status.
  static int32_t errorTypeForStatus(long status);

 private:
  bool sendGet(bool ranged, uint64_t start, uint64_t end);
  bool headRequest(const std::string& path, bool wantSize, uint64_t* size);
  void configure(CURL* easy, const DownloadPreference& preference, const std::string& url, bool head);
  void setError(int32_t type, int32_t code, const std::string& message);
  void mapCurlError(CURL* easy, CURLcode code);
  bool checkStatus(long status);
  bool checkRangeAnswer();
  // The status and headers of the answer as a whole: its status, the range when one was asked for,
  // and a whole-file request answered with the whole file (never a 206).
  bool checkAnswer(long status);
  // The body's length against the request: the range, or the known size of the whole file.
  bool checkBodyLength(bool complete);
  void finishTransfer(CURLcode code);
  void releaseHandle();
  bool isOwner() const { return owner_ == std::this_thread::get_id(); }

  static size_t onHeader(char* data, size_t size, size_t count, void* self);
  static size_t onBody(char* data, size_t size, size_t count, void* self);
  static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

  Mutex mutex_;
  std::condition_variable_any readDone_;
  HttpSession* session_ = nullptr;  // set by init on the owner thread
  std::atomic<bool> initialised_{false};
  std::atomic<bool> requestSent_{false};
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> wakeRequested_{false};
  std::atomic<bool> probeTimeout_{false};
  bool readInProgress_ = false;                         // guarded by mutex_
  CURLM* activeMulti_ = nullptr;                        // guarded by mutex_: the multi a read waits on
  DownloadError lastError_;                             // guarded by mutex_
  std::map<std::string, std::string> responseHeaders_;  // guarded by mutex_; lower-case names
  uint32_t statusCode_ = 0;                             // guarded by mutex_
  std::thread::id owner_;                               // the thread that sent the current request

  // Owner-thread state of the current transfer (touched by libcurl's callbacks on that thread). The
  // header list is declared before the handle that uses it, so it goes after it.
  qubo::CurlList headerList_;
  qubo::CurlEasy easy_;
  CURLM* multi_ = nullptr;  // the owner thread's multi handle (not owned), while easy_ is added to it
  std::map<std::string, std::string> pendingHeaders_;
  std::vector<uint8_t> spill_;
  size_t spillOffset_ = 0;
  uint8_t* target_ = nullptr;
  uint32_t targetCap_ = 0;
  uint32_t targetLen_ = 0;
  bool ranged_ = false;
  uint64_t rangeStart_ = 0;
  uint64_t rangeEnd_ = 0;
  uint64_t bodyBytes_ = 0;
  bool statusChecked_ = false;
  bool abortedWithError_ = false;
  bool transferDone_ = false;
  CURLcode transferResult_ = CURLE_OK;
};

}  // namespace gde
