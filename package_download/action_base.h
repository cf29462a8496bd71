#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace tavix::PackageDownloadManager {

class AssetBase;

// Results of executing actions and of extraction.
enum ExecuteResult : int32_t {
  EXECUTE_DONE = 0,
  EXECUTE_PENDING = 1,  // not finished: call again
  EXECUTE_FAILED = 2,
};

enum ActionType : uint32_t { ACTION_TYPE_EXTRACT = 1 };

// One action of an asset, read from an <action> element:
//   <action> name, type (ignored), sequence_no (decimal, not 0),
//            action_data/data* (key, value) </action>
// Made by ActionFactory, owned by its asset, executed on the operation's manager thread; no lock.
class ActionBase {
 public:
  ActionBase(const ActionBase&) = delete;
  ActionBase& operator=(const ActionBase&) = delete;
  virtual ~ActionBase();

  // Reads sequence_no and the data pairs; false (logged) when the text does not parse or the
  // sequence number is missing or 0.
  virtual bool init(const std::string& actionXml);
  // EXECUTE_DONE, EXECUTE_PENDING or EXECUTE_FAILED.
  virtual int32_t execute(AssetBase* asset) = 0;
  virtual int32_t getResultCode() const { return resultCode_; }
  virtual uint32_t getSequenceNumber() const { return sequenceNumber_; }

  uint32_t getType() const { return actionType_; }
  // Every (key, value) pair of action_data in document order; keys may repeat.
  const std::multimap<std::string, std::string>& getData() const { return data_; }

 protected:
  explicit ActionBase(uint32_t actionType);

 private:
  uint32_t sequenceNumber_ = 0;
  std::multimap<std::string, std::string> data_;
  int32_t resultCode_ = 0;
  const uint32_t actionType_;
};

}  // namespace tavix::PackageDownloadManager
