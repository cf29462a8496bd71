#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace qubo {

// Owners of libcurl's handles: each frees its handle with libcurl's own call when it goes. An easy
// handle still added to a multi handle is removed from it by curl_easy_cleanup; a header list must
// outlive every transfer of the easy handle that was given it (declare the list before the handle).
struct CurlEasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CurlMultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct CurlListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

// Appends `line` to `list`; false when libcurl is out of memory, which leaves `list` as it was.
inline bool appendLine(CurlList& list, const std::string& line) {
  curl_slist* extended = curl_slist_append(list.get(), line.c_str());
  if (extended == nullptr) return false;
  // The head only changes when the list was empty.
  if (!list) list.reset(extended);
  return true;
}

}  // namespace qubo
