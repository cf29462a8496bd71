/*
 * Starts the fault-injecting Python HTTP server as a child process in a fresh temporary folder and
 * reads back what it logged. The constructor builds the script's command line, launches it, and
 * polls the ports file the script writes until the port or ports appear. url() and secondUrl()
 * build addresses from those ports. requests() parses the request log, one flat JSON object per
 * line, with jsonField(). It waits until every "begun" line is matched by a finished line that
 * carries the same id.
 */
#include "testing/fault_http_server.h"

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zov::testing {

namespace {

std::string scriptPath() {
  // ZOV_SOURCE_DIR wins when set; otherwise the script is taken from the folder of this source
  // file as the compiler saw it, through __FILE__.
  if (const char* source = std::getenv("ZOV_SOURCE_DIR"))
    return std::string(source) + "/testing/fault_http_server.py";
  std::string here = __FILE__;
  return here.substr(0, here.rfind('/')) + "/fault_http_server.py";
}

// Reads the value after "key": in one flat JSON object written by the server.
std::string jsonField(const std::string& line, const std::string& key) {
  // The needle holds the colon and exactly one space, matching how the server writes its keys; a
  // key that is absent gives "".
  std::string needle = "\"" + key + "\": ";
  size_t at = line.find(needle);
  if (at == std::string::npos) return "";
  at += needle.size();
  // Values that are not strings, such as numbers and true/false, run to the next comma or closing
  // brace: `"status": 206, ...` gives "206".
  if (line[at] != '"') {
    size_t end = line.find_first_of(",}", at);
    return line.substr(at, end - at);
  }
  std::string value;
  for (size_t i = at + 1; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\\' && i + 1 < line.size()) {
      char next = line[++i];
      if (next == 'u' && i + 4 < line.size()) {
        value += static_cast<char>(std::strtol(line.substr(i + 1, 4).c_str(), nullptr, 16));
        i += 4;
      } else {
        // \n becomes a newline; any other escape keeps the character after the backslash, as for
        // \" and \\.
        value += next == 'n' ? '\n' : next;
      }
    } else if (c == '"') {
      break;
    } else {
      value += c;
    }
  }
  return value;
}

}  // namespace

FaultHttpServer::FaultHttpServer(std::string root, std::string secondHost, std::chrono::seconds lifetime)
    : root_(std::move(root)), secondHost_(std::move(secondHost)) {
  // dir_ is declared before every other member, so the temporary folder already exists when these
  // paths are built inside it.
  log_ = dir_ / "requests.log";
  std::string portFile = dir_ / "ports";
  std::vector<std::string> argv{"/usr/bin/python3",
                                scriptPath(),
                                "--root",
                                root_,
                                "--log",
                                log_,
                                "--port-file",
                                portFile,
                                "--lifetime",
                                std::to_string(lifetime.count())};
  if (!secondHost_.empty()) {
    argv.push_back("--second-host");
    argv.push_back(secondHost_);
  }
  process_ = std::make_unique<ServiceProcess>(argv, dir_ / "output.log", lifetime + std::chrono::seconds(5));
  // Polls at most 1000 times, 10 ms apart, so about ten seconds. A ports file that is missing or
  // does not yet hold a number fails the read and the loop tries again. A process that has exited
  // ends the wait early.
  for (int i = 0; i < 1000; ++i) {
    std::ifstream in(portFile);
    if (in >> port_) {
      // The second port is the second number in the same file, read only when a second host was
      // asked for.
      if (!secondHost_.empty()) in >> secondPort_;
      return;
    }
    if (!process_->running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The message carries the process's captured output.
  throw std::runtime_error("fault_http_server did not start: " + process_->output());
}

FaultHttpServer::~FaultHttpServer() = default;

std::string FaultHttpServer::url(const std::string& pathAndQuery) const {
  return "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
}

std::string FaultHttpServer::secondUrl(const std::string& pathAndQuery) const {
  return "http://" + secondHost_ + ":" + std::to_string(secondPort_) + pathAndQuery;
}

std::vector<FaultRequest> FaultHttpServer::requests() const {
  // The server logs a request after its answer went out, so a client may already hold the answer of a
  // request whose line is still to come: read until every begun request has its line.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Each pass rereads the whole log from its start and rebuilds both the result and the set of
  // open ids.
  for (;;) {
    std::vector<FaultRequest> result;
    std::set<std::string> unanswered;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) {
      // A line that does not end in '}' is skipped, such as a last line the server is still
      // writing.
      if (line.empty() || line.back() != '}') continue;
      // A line with "begun" only opens its id; the finished line for that request carries the same
      // value under "id" and closes it.
      std::string begun = jsonField(line, "begun");
      if (!begun.empty()) {
        unanswered.insert(begun);
        continue;
      }
      unanswered.erase(jsonField(line, "id"));
      FaultRequest r;
      r.method = jsonField(line, "method");
      r.path = jsonField(line, "path");
      r.query = jsonField(line, "query");
      r.range = jsonField(line, "range");
      r.ifRange = jsonField(line, "if_range");
      r.authorization = jsonField(line, "authorization") == "true";
      r.proxied = jsonField(line, "proxied") == "true";
      r.cookie = jsonField(line, "cookie");
      r.host = jsonField(line, "host");
      r.status = std::atoi(jsonField(line, "status").c_str());
      r.bytes = std::atoll(jsonField(line, "bytes").c_str());
      r.time = std::atof(jsonField(line, "time").c_str());
      result.push_back(r);
    }
    // After 30 seconds the requests read so far are returned even if some begun ones still have no
    // line.
    if (unanswered.empty() || std::chrono::steady_clock::now() > deadline) return result;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace zov::testing
