#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "download_engine/download_error.h"
#include "download_engine/file_handler.h"

namespace gde {

// The download metadata file beside the partial file (<partial>.ptvd), byte for byte:
//   offset 0: "Tavix_Download_001" (written with a newline that slot 0 overwrites)
//   18 + 21*i: slot i, bytes of segment i written so far, "%20lu\n"; a slot never written holds zero bytes
//   18 + 21*(n+1), n = bytes to download / segment size: "<headers>" {"@START@" key "{|}" value "@END@"}
//     "</headers>", keys in ascending byte order, nothing after it.
// Written by the serializer thread and read or deleted by the client and monitor threads; the file
// handler serialises each access, the manager keeps no lock of its own and is opened/closed only while
// no slot is being written. Failures are type 1 errors in lastError.
class PTVDFileManager {
 public:
  static constexpr const char* kMagic = "Tavix_Download_001";
  static constexpr uint64_t kMagicLength = 18;
  static constexpr uint64_t kSlotLength = 21;

  PTVDFileManager() = default;
  ~PTVDFileManager();

  bool open(const std::string& path);
  bool close();
  // Deletes any file at `path` (or the stored path) and creates it afresh (mode 0600), then opens it.
  bool createMetaFile(const std::string& path = "");
  bool deleteMetaFile();
  bool writeHeader();
  bool validateHeader();
  bool writeSegmentBytes(uint32_t index, uint32_t count);
  bool readSegmentBytes(uint32_t index, uint32_t* count);
  bool writePTVDMetaInfoString(const std::map<std::string, std::string>& keys, uint64_t fullSegments);
  bool readMetaInfo(std::map<std::string, std::string>* keys);
  static bool parseMetaInfo(const std::string& text, std::map<std::string, std::string>* keys);
  static std::string buildMetaInfoString(const std::map<std::string, std::string>& keys);
  void getLastError(DownloadError* error) const { *error = lastError_; }
  const std::string& path() const { return metaFilePath_; }
  bool isOpen() const { return opened_; }
  bool sync() { return fileHandler_.sync(); }

 private:
  void copyHandlerError() { fileHandler_.getLastError(&lastError_); }

  bool opened_ = false;
  FileHandler fileHandler_;
  std::string metaFilePath_;
  DownloadError lastError_;
};

}  // namespace gde
