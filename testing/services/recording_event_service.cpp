/*
 * Drives a Python HTTPS event recorder and reads back what it recorded. The constructor issues a
 * server certificate from the object's own test CA and starts the script under ServiceProcess. It
 * then reads the port the script writes to a port file and waits until that port is held. How the
 * script answers is changed at any time by replacing the mode file. events() reparses the whole
 * JSON-lines log with a small JSON reader on each call, so waitForEvents can poll it while the
 * script appends.
 */
#include "testing/services/recording_event_service.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace zov::testing {
namespace {

constexpr std::chrono::seconds kStartTimeout{20};

// When set, the ZOV_SOURCE_DIR environment variable takes precedence over the compiled-in
// ZOV_TESTING_DIR location of the script.
std::string scriptPath() {
  if (const char* source = std::getenv("ZOV_SOURCE_DIR"))
    return std::string(source) + "/testing/services/recording_event_service.py";
  return std::string(ZOV_TESTING_DIR) + "/services/recording_event_service.py";
}

// Just enough JSON for the service's record lines (written with ensure_ascii off): objects, arrays,
// strings, numbers, literals.
struct JsonValue {
  // Strings, numbers and literals keep their text; arrays fill `items` and objects fill `members`,
  // in the order written.
  enum Kind { kNull, kString, kNumber, kBool, kArray, kObject } kind = kNull;
  std::string text;  // string, or the number as written
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;

  // A linear search that returns the first member with the key, so later duplicates are ignored.
  // It returns null when the key is absent, and always for a non-object, whose members are empty.
  const JsonValue* member(const std::string& name) const {
    for (const auto& [key, value] : members)
      if (key == name) return &value;
    return nullptr;
  }
};

class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : text_(text) {}

  // Succeeds only when one value parses and only whitespace follows it, so a truncated line or one
  // with trailing text is rejected.
  bool read(JsonValue& value) {
    if (!parse(value)) return false;
    skipSpace();
    return at_ == text_.size();
  }

 private:
  void skipSpace() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' ||
                                  text_[at_] == '\n'))
      ++at_;
  }

  bool hex4(unsigned& code) {
    if (at_ + 4 > text_.size()) return false;
    // Reads exactly four characters as hexadecimal, e.g. "001b" gives 27.
    code = static_cast<unsigned>(std::strtoul(text_.substr(at_, 4).c_str(), nullptr, 16));
    at_ += 4;
    return true;
  }

  bool parseString(std::string& out) {
    // text_ is a const string, so at the end of the text this reads the terminating null character
    // and fails instead of reading past the text.
    if (text_[at_] != '"') return false;
    ++at_;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) return false;
      const char escaped = text_[at_++];
      switch (escaped) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          // The service writes non-ASCII text as UTF-8 itself; only control characters come escaped.
          unsigned code = 0;
          if (!hex4(code)) return false;
          out += code < 0x80 ? static_cast<char>(code) : '?';
          break;
        }
        default: out += escaped; break;
      }
    }
    return false;
  }

  bool parse(JsonValue& value) {
    skipSpace();
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '"') {
      value.kind = JsonValue::kString;
      return parseString(value.text);
    }
    if (c == '[' || c == '{') {
      const bool object = c == '{';
      value.kind = object ? JsonValue::kObject : JsonValue::kArray;
      ++at_;
      skipSpace();
      // An empty container is closed here because the loop below always expects an element first.
      if (at_ < text_.size() && text_[at_] == (object ? '}' : ']')) {
        ++at_;
        return true;
      }
      while (true) {
        JsonValue item;
        std::string key;
        if (object) {
          skipSpace();
          if (!parseString(key)) return false;
          skipSpace();
          if (at_ >= text_.size() || text_[at_++] != ':') return false;
        }
        if (!parse(item)) return false;
        if (object) {
          value.members.emplace_back(key, std::move(item));
        } else {
          value.items.push_back(std::move(item));
        }
        skipSpace();
        if (at_ >= text_.size()) return false;
        const char next = text_[at_++];
        // After each element, only the matching closing bracket or a comma is accepted.
        if (next == (object ? '}' : ']')) return true;
        if (next != ',') return false;
      }
    }
    // Anything else is a bare token running to the next delimiter or whitespace. It is typed by
    // its exact text, so any token other than null, true or false counts as a number without its
    // digits being checked. An empty token, as at a stray ',' or ':', fails.
    const size_t end = text_.find_first_of(",]} \t\r\n", at_);
    value.text = text_.substr(at_, end == std::string::npos ? std::string::npos : end - at_);
    at_ = end == std::string::npos ? text_.size() : end;
    value.kind = value.text == "null"                               ? JsonValue::kNull
                 : value.text == "true" || value.text == "false" ? JsonValue::kBool
                                                                   : JsonValue::kNumber;
    return !value.text.empty();
  }

  const std::string& text_;
  size_t at_ = 0;
};

// For a number this is the number as written, e.g. status 200 gives "200"; for an array or object
// it is empty.
std::string stringMember(const JsonValue& object, const std::string& name) {
  const JsonValue* value = object.member(name);
  return value != nullptr ? value->text : std::string();
}

// Arrays of strings are expected; a nested array or object item contributes an empty string.
std::vector<std::string> stringItems(const JsonValue& object, const std::string& name) {
  std::vector<std::string> items;
  if (const JsonValue* value = object.member(name))
    for (const JsonValue& item : value->items) items.push_back(item.text);
  return items;
}

}  // namespace

// An absent name and a field sent as an empty string both give an empty result.
std::string RecordedEvent::field(const std::string& name) const {
  const auto found = fields.find(name);
  return found != fields.end() ? found->second : std::string();
}

std::string RecordedEvent::param(const std::string& name) const {
  for (const auto& [key, value] : params)
    if (key == name) return value;
  return "";
}

RecordingEventService::RecordingEventService(std::chrono::seconds lifetime) {
  log_ = dir_ / "events.jsonl";
  modeFile_ = dir_ / "mode";
  const CertificateFiles certificate = ca_.issueServerCertificate("event-service");
  const std::string portFile = dir_ / "port";
  // The wrapper's time limit is 5 s beyond the lifetime passed to the script itself.
  process_ = std::make_unique<ServiceProcess>(
      std::vector<std::string>{"/usr/bin/python3", scriptPath(), "--cert", certificate.chain, "--key",
                               certificate.key, "--log", log_, "--mode-file", modeFile_, "--port-file",
                               portFile, "--lifetime", std::to_string(lifetime.count())},
      dir_ / "output.log", lifetime + std::chrono::seconds(5));
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (port_ == 0 && process_->running() && std::chrono::steady_clock::now() < deadline) {
    // The port file is reopened each round. A missing or still-empty file fails the extraction,
    // which leaves port_ at 0, and the loop sleeps 10 ms before trying again.
    std::ifstream in(portFile);
    if (!(in >> port_)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A port read from the file is accepted only once this process group actually holds it.
  if (port_ == 0 || !process_->waitUntilListening({port_}, kStartTimeout)) {
    process_->stop();
    throw std::runtime_error("the recording event service did not start:\n" + process_->output());
  }
}

RecordingEventService::~RecordingEventService() = default;

std::string RecordingEventService::host() const { return "127.0.0.1:" + std::to_string(port_); }

void RecordingEventService::setMode(const std::string& mode) {
  // The mode is written to a staged file and renamed over the mode file within the same folder, so
  // the script never sees a half-written mode.
  const std::string staged = modeFile_ + ".new";
  writeFile(staged, mode + "\n");
  std::rename(staged.c_str(), modeFile_.c_str());
}

void RecordingEventService::answerWith(int status) { setMode(std::to_string(status)); }

void RecordingEventService::answerSlowly(std::chrono::milliseconds delay) {
  // The delay is sent in seconds: std::to_string of a double prints six decimals, so 1500 ms gives
  // "slow:1.500000".
  setMode("slow:" + std::to_string(static_cast<double>(delay.count()) / 1000.0));
}

void RecordingEventService::neverAnswer() { setMode("hang"); }

void RecordingEventService::stop() {
  if (process_) process_->stop();
}

std::vector<RecordedEvent> RecordingEventService::events() const {
  std::vector<RecordedEvent> events;
  std::ifstream in(log_);
  std::string line;
  while (std::getline(in, line)) {
    JsonValue record;
    // Skips empty lines, lines that fail to parse (such as a last line still being written) and
    // values that are not objects.
    if (line.empty() || !JsonReader(line).read(record) || record.kind != JsonValue::kObject) continue;
    RecordedEvent event;
    event.path = stringMember(record, "path");
    event.query = stringMember(record, "query");
    event.mode = stringMember(record, "mode");
    // A missing status gives atoi("") == 0.
    event.status = std::atoi(stringMember(record, "status").c_str());
    event.problems = stringItems(record, "problems");
    event.elements = stringItems(record, "elements");
    if (const JsonValue* headers = record.member("headers"))
      for (const auto& [name, value] : headers->members) event.headers[name] = value.text;
    for (const char* name : {"eventGuid", "eventDts", "eventCode", "eventSubCode", "eventSource", "userGuid",
                             "eventReqActionCode", "userTID", "blob"}) {
      // Only names present in the record are stored; a JSON null is stored as the text "null".
      if (record.member(name) != nullptr) event.fields[name] = stringMember(record, name);
    }
    const std::vector<std::string> params = stringItems(record, "params");
    // params is a flat list alternating name and text, and a trailing unpaired name is dropped:
    // ["a","1","b"] gives the single pair (a, 1).
    for (size_t i = 0; i + 1 < params.size(); i += 2) event.params.emplace_back(params[i], params[i + 1]);
    events.push_back(std::move(event));
  }
  return events;
}

std::vector<RecordedEvent> RecordingEventService::waitForEvents(size_t count,
                                                                std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The log is read once before waiting, so a count that is already met returns without sleeping.
  // On timeout the result may hold fewer than `count` events.
  std::vector<RecordedEvent> recorded = events();
  while (recorded.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    recorded = events();
  }
  return recorded;
}

}  // namespace zov::testing
