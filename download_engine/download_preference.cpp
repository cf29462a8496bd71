/*
 * Fills a DownloadPreference from the client's input. merge clamps the segment size, takes a
 * thread count only when it is in range, and keeps earlier credentials when new ones are empty. It
 * also merges or replaces the request headers, then drops those with forbidden characters and
 * rebuilds headerArray. splitURL takes the scheme, host, port, path and file name from the URL.
 * initFromInput runs merge, then splitURL, then checks the target file name and copies the
 * remaining input fields.
 */
#include "download_engine/download_preference.h"

#include "download_engine/engine_constants.h"
#include "download_engine/engine_logger.h"

namespace gde {

namespace {
bool headerTextIsClean(const std::string& text) {
  // True when the text has no CR, LF or NUL. The explicit length of 3 keeps the NUL in the set.
  return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}
}  // namespace

DownloadPreference::DownloadPreference() { threadCount = kDefaultThreadCount; }

void DownloadPreference::merge(const DLEPrefStruct& in) {
  if (in.segmentSize < kMinSegmentSize) {
    getGDELogger()->info(
        "preference segment size (%u) is less than the minimum value and hence setting the minimum value "
        "(%u) now",
        in.segmentSize, kMinSegmentSize);
    segmentSize = kMinSegmentSize;
  } else if (in.segmentSize > kMaxSegmentSize) {
    getGDELogger()->info(
        "preference segment size (%u) is more than the maximum value and hence setting the maximum value "
        "(%u) now",
        in.segmentSize, kMaxSegmentSize);
    segmentSize = kMaxSegmentSize;
  } else {
    segmentSize = in.segmentSize;
  }
  // A count of 0 or above kMaxThreadCount keeps the current value (kDefaultThreadCount on a new
  // preference).
  if (in.threadCount >= 1 && in.threadCount <= kMaxThreadCount) threadCount = in.threadCount;
  if (!in.proxyUserName.empty()) proxyUserName = in.proxyUserName;
  if (!in.proxyPassword.empty()) proxyPassword = in.proxyPassword;
  if (!in.serverUserName.empty()) serverUserName = in.serverUserName;
  if (!in.serverPassword.empty()) serverPassword = in.serverPassword;
  startAddress = in.startAddress;
  bytesToDownload = in.bytesToDownload;
  singleStream = in.singleStream;
  // With replaceHeaders 0 the input headers overwrite same-named ones and the rest stay. With no
  // input headers, only the array is rebuilt and no filtering is done.
  if (in.replaceHeaders == 0) {
    if (in.headers.empty()) {
      buildHeaderArray();
      return;
    }
    for (const auto& [name, value] : in.headers) headers[name] = value;
  } else {
    headers = in.headers;
  }
  for (auto it = headers.begin(); it != headers.end();) {
    // Drops a header whose name is empty or holds a colon, or whose name or value holds CR, LF or
    // NUL, since these would break the request lines.
    if (it->first.empty() || !headerTextIsClean(it->first) || !headerTextIsClean(it->second) ||
        it->first.find(':') != std::string::npos) {
      getGDELogger()->warn(nullptr, "dropping a request header with a forbidden character");
      it = headers.erase(it);
    } else {
      ++it;
    }
  }
  buildHeaderArray();
}

void DownloadPreference::buildHeaderArray() {
  headerArray.clear();
  for (const auto& [name, value] : headers) headerArray.push_back({name, value});
}

bool DownloadPreference::isSafeFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

bool DownloadPreference::splitURL(const std::string& fullUrl) {
  if (fullUrl.empty()) {
    getGDELogger()->error(nullptr, "ERROR: serverfullpath is empty in input structure of DLE");
    return false;
  }
  std::string scheme;
  std::string rest = fullUrl;
  size_t sep = fullUrl.find("://");
  if (sep != std::string::npos) {
    scheme = fullUrl.substr(0, sep);
    rest = fullUrl.substr(sep + 3);
  }
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A URL without a scheme is accepted as plain HTTP.
  if (!scheme.empty() && scheme != "http" && scheme != "https") {
    getGDELogger()->error(nullptr, "only http and https URLs can be downloaded");
    return false;
  }
  size_t slash = rest.find('/');
  std::string hostPart = slash == std::string::npos ? rest : rest.substr(0, slash);
  std::string pathPart = slash == std::string::npos ? "" : rest.substr(slash + 1);
  // User information is refused outright rather than stripped.
  if (hostPart.find('@') != std::string::npos) {
    // Never echo the URL here: it carries credentials.
    getGDELogger()->error(nullptr,
                          "a URL with user information is refused; credentials belong in the preference");
    return false;
  }
  std::string portText;
  size_t colon = hostPart.rfind(':');
  size_t bracket = hostPart.rfind(']');
  // The port is split off only at a colon after any closing bracket. So "[::1]:81" gives port 81,
  // while "[::1]" keeps all its colons in the host.
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    portText = hostPart.substr(colon + 1);
    hostPart = hostPart.substr(0, colon);
  }
  if (hostPart.empty()) {
    getGDELogger()->error(nullptr, "the URL names no host");
    return false;
  }
  secure = scheme == "https" ? 1 : 0;
  port = secure ? 443 : 80;
  if (!portText.empty()) {
    // At most five digits, so stoul cannot overflow. "99999" passes this check and is then refused
    // as out of range.
    if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos) {
      getGDELogger()->error(nullptr, "the URL's port is not a number");
      return false;
    }
    unsigned long value = std::stoul(portText);
    if (value == 0 || value > 65535) {
      getGDELogger()->error(nullptr, "the URL's port is out of range");
      return false;
    }
    port = static_cast<uint32_t>(value);
  }
  host = hostPart;
  path = pathPart;
  // The file name is the last component of the path without query or fragment.
  std::string plainPath = pathPart.substr(0, pathPart.find_first_of("?#"));
  size_t last = plainPath.rfind('/');
  fileName = last == std::string::npos ? plainPath : plainPath.substr(last + 1);
  tempFileName = fileName + ".ptvdownload";
  return true;
}

bool DownloadPreference::initFromInput(const DLEInputStruct& input) {
  merge(input.preferences);
  if (!splitURL(input.serverfullpath)) return false;
  // An empty file name from the URL is acceptable only when the client names the target file.
  if (input.targetFileName.empty() && fileName.empty()) {
    getGDELogger()->error(
        nullptr,
        "target file name is not specified and no file name is detected in the url passed to GDE - %s",
        input.serverfullpath.c_str());
    return false;
  }
  std::string name = input.targetFileName.empty() ? fileName : input.targetFileName;
  if (!isSafeFileName(name)) {
    getGDELogger()->error(nullptr, "the target file name must name a file in the target folder");
    return false;
  }
  url = input.serverfullpath;
  targetFolder = input.targetFolder;
  if (!targetFolder.empty() && targetFolder.back() != '/') targetFolder += "/";
  fileName = name;
  // Replaces the temporary name set by splitURL with one built from the final name and
  // kPartialSuffix.
  tempFileName = name + kPartialSuffix;
  resumeMetadata = input.resumeMetadata;
  adaptiveThreads = input.adaptiveThreads;
  clientByte = static_cast<uint8_t>(input.clientWord);
  userAgent = input.userAgent.empty() ? kDefaultUserAgent : input.userAgent;
  referer = input.referer.empty() ? kDefaultReferer : input.referer;
  return true;
}

}  // namespace gde
