#pragma once

#include <cstdint>
#include <string>

namespace zov::demo {

class ProgressChannel;

// One download of the client payload with libcurl, reporting progress through the channel as engine
// work from `fromPercent` to `toPercent`. TLS is always verified, with the authorities of the
// `caFile` setting added to the system's; proxies come from the environment (https_proxy, ...), with
// the channel's proxy credentials.
//
// A progress answer PIM_ANSWER_CANCEL stops the transfer (outcome `cancelled`). Failures map to the
// installer's download codes: 206 no network (recoverable), 212 proxy authentication (recoverable),
// 207 server refusing, not answering or failing (recoverable), 208 disk full, 209 no permission, 201 other.
struct DownloadOutcome {
  bool ok = false;
  bool cancelled = false;
  int32_t code = 0;
  bool recoverable = false;
  std::string detail;  // for the status text; holds no credentials
  float percentDone = 0;
  float bytesPerSecond = 0;
};

DownloadOutcome downloadPayload(const std::string& url, const std::string& targetPath,
                                ProgressChannel& channel, float fromPercent, float toPercent);

}  // namespace zov::demo
