#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "download_engine/dle_types.h"
#include "download_engine/http_header.h"

namespace gde {

// The engine's validated copy of the client's input: the DLEPrefStruct after clamping, the URL split
// into its parts, the file names, and the mode flags the engine sets as it learns about the server.
// A plain value: the shared download state guards its one copy with a mutex and hands out snapshots.
struct DownloadPreference : DLEPrefStruct {
  DownloadPreference();

  // Clamps the segment size, takes the thread count when 1..15, non-empty credentials, the file part
  // and the single-stream byte, merges or replaces the headers (a header whose name or value holds CR,
  // LF or NUL is dropped), then rebuilds the header array.
  void merge(const DLEPrefStruct& incoming);
  // Splits serverfullpath into scheme, host, port, path and file name. Refuses an empty URL, a URL with
  // user information (credentials belong in the preference fields), a scheme other than http/https and
  // an unusable port.
  bool splitURL(const std::string& url);
  bool initFromInput(const DLEInputStruct& input);
  void buildHeaderArray();

  // A target name from outside must name a file in the target folder.
  static bool isSafeFileName(const std::string& name);

  std::string targetFolder;
  std::string tempFileName;
  std::string fileName;
  std::string url;
  std::string host;
  std::string path;  // without its leading "/", with the query
  std::string userAgent = "Portivo 2.0";
  std::string referer = "Tavix.referer";
  uint32_t port = 80;
  uint32_t secure = 0;
  uint8_t resumeMetadata = 1;
  uint8_t adaptiveThreads = 1;
  uint8_t clientByte = 0;
  uint8_t singleStreamMode = 0;
  uint8_t freshStart = 1;
  std::vector<HTTPHeader> headerArray;
};

}  // namespace gde
