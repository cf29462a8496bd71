/*
 * Runs nginx as a test server inside its own temporary folder. renderConfig() writes a whole
 * config whose pid, lock, log and temp paths all lie in that folder, with two fixed-format access
 * logs and one server block per enabled scheme. The constructor checks the options and writes an
 * htpasswd file when basic auth is set. It then tries up to five times to pick free loopback
 * ports, start nginx and wait for it to listen, retrying only when nginx exited.
 * accessLogEntries() and parseNginxAccessLogLine() read the tab-separated log back and undo
 * nginx's \xHH escapes, and waitForAccessLogEntries() polls it.
 */
#include "testing/services/nginx_server.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "testing/services/loopback_port.h"
#include "testing/services/run_command.h"

namespace zov::testing {
namespace {

constexpr int kStartAttempts = 5;
constexpr std::chrono::seconds kStartTimeout{20};

// Tab-separated; nginx escapes a tab inside a value as \x09, so splitting on tabs is safe.
constexpr const char* kLogFormat =
    "'$scheme\\t$request_method\\t$request_uri\\t$status\\t$body_bytes_sent\\t$http_range\\t$remote_user\\t"
    "$http_content_length\\t$content_type\\t$http_user_agent\\t$http_accept_encoding\\t$http_connection\\t"
    "$request_body'";

// Both schemes get the same settings from the options; tls only adds "ssl" to the listen line plus
// the certificate lines. serverConfig is pasted unchanged as the block's last lines.
std::string serverBlock(const NginxOptions& options, const std::string& folder, const std::string& listen,
                        bool tls) {
  std::ostringstream out;
  out << "  server {\n"
      << "    listen " << listen << (tls ? " ssl" : "") << ";\n"
      << "    server_name localhost;\n"
      << "    root " << options.documentRoot << ";\n";
  if (tls) {
    out << "    ssl_certificate " << options.certificate.chain << ";\n"
        << "    ssl_certificate_key " << options.certificate.key << ";\n"
        << "    ssl_protocols TLSv1.2 TLSv1.3;\n";
  }
  // max_ranges 0 makes nginx ignore Range headers and send whole files.
  if (options.rangesOff) out << "    max_ranges 0;\n";
  if (!options.limitRate.empty()) out << "    limit_rate " << options.limitRate << ";\n";
  if (!options.basicAuthUser.empty()) {
    out << "    auth_basic \"zov test\";\n"
        << "    auth_basic_user_file " << folder << "/htpasswd;\n";
  }
  if (!options.serverConfig.empty()) out << options.serverConfig << "\n";
  out << "  }\n";
  return out.str();
}

}  // namespace

std::string NginxServer::renderConfig(const NginxOptions& options, const std::string& folder, int httpPort,
                                      int httpsPort) {
  std::ostringstream out;
  // Run as root, nginx would switch its workers to its default unprivileged user; this keeps them
  // as root.
  if (::geteuid() == 0) out << "user root;\n";
  // daemon off keeps nginx in the foreground, so the started process is the master itself.
  out << "daemon off;\n"
      << "master_process on;\n"
      << "worker_processes " << options.workerProcesses << ";\n"
      << "pid " << folder << "/nginx.pid;\n"
      << "lock_file " << folder << "/nginx.lock;\n"
      << "error_log " << folder << "/error.log info;\n"
      << "events { worker_connections 1024; }\n"
      << "http {\n"
      << "  types { text/html html; text/plain txt; text/xml xml; application/zip zip; }\n"
      << "  default_type application/octet-stream;\n"
      << "  sendfile on;\n"
      << "  keepalive_timeout 30;\n"
      << "  client_body_buffer_size 1m;\n"
      << "  log_format zov_fields " << kLogFormat << ";\n"
      << "  access_log " << folder
      << "/access.log zov_fields;\n"
      // One line per request with its connection: a first request (1) is a new connection, over
      // HTTPS a TLS handshake.
      << "  log_format zov_connections '$scheme\\t$connection\\t$connection_requests\\t$ssl_protocol\\t"
         "$ssl_cipher\\t$ssl_session_reused';\n"
      << "  access_log " << folder << "/connections.log zov_connections;\n"
      << "  client_body_temp_path " << folder << "/tmp/body;\n"
      << "  proxy_temp_path " << folder << "/tmp/proxy;\n"
      << "  fastcgi_temp_path " << folder << "/tmp/fastcgi;\n"
      << "  uwsgi_temp_path " << folder << "/tmp/uwsgi;\n"
      << "  scgi_temp_path " << folder << "/tmp/scgi;\n";
  // httpConfig goes into the http block ahead of the server blocks.
  if (!options.httpConfig.empty()) out << options.httpConfig << "\n";
  // A port of 0 means that scheme is off, and it gets no server block.
  if (httpPort != 0) out << serverBlock(options, folder, "127.0.0.1:" + std::to_string(httpPort), false);
  if (httpsPort != 0) out << serverBlock(options, folder, "127.0.0.1:" + std::to_string(httpsPort), true);
  out << "}\n";
  return out.str();
}

void NginxServer::writeHtpasswd(const std::string& folder, const std::string& user,
                                const std::string& password) {
  // openssl passwd -apr1 prints an Apache MD5 hash, which nginx's auth_basic accepts; the password
  // goes in on stdin and the hash's trailing line end is stripped.
  std::string hash = runCommandOrThrow({"openssl", "passwd", "-apr1", "-stdin"}, password + "\n");
  while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
  writeFile(folder + "/htpasswd", user + ":" + hash + "\n", 0600);
}

NginxServer::NginxServer(NginxOptions options) : options_(std::move(options)) {
  if (options_.documentRoot.empty()) throw std::runtime_error("NginxServer: no document root");
  if (!options_.http && !options_.https) throw std::runtime_error("NginxServer: neither HTTP nor HTTPS");
  if (options_.https && (options_.certificate.chain.empty() || options_.certificate.key.empty())) {
    throw std::runtime_error("NginxServer: HTTPS without a certificate");
  }
  // The *_temp_path entries of the config all point under this tmp folder.
  std::filesystem::create_directory(dir_ / "tmp");
  accessLog_ = dir_ / "access.log";
  errorLog_ = dir_ / "error.log";
  connectionLog_ = dir_ / "connections.log";
  if (!options_.basicAuthUser.empty()) {
    writeHtpasswd(dir_.path(), options_.basicAuthUser, options_.basicAuthPassword);
  }

  std::string failures;
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    // Fresh ports are picked on every attempt, since a stranger may have taken the previous ones.
    httpPort_ = options_.http ? freeLoopbackPort() : 0;
    httpsPort_ = options_.https ? freeLoopbackPort() : 0;
    // Each port is released before the next is picked, so both calls can return the same number;
    // this spends the attempt and picks again.
    if (httpPort_ != 0 && httpPort_ == httpsPort_) continue;
    writeFile(dir_ / "nginx.conf", renderConfig(options_, dir_.path(), httpPort_, httpsPort_));
    process_ = std::make_unique<ServiceProcess>(
        std::vector<std::string>{"nginx", "-e", errorLog_, "-p", dir_.path(), "-c", dir_ / "nginx.conf"},
        dir_ / "nginx.out", options_.lifetime);
    bool listening = false;
    // With both schemes on, the wait covers both ports.
    if (httpPort_ != 0 && httpsPort_ != 0) {
      listening = process_->waitUntilListening({httpPort_, httpsPort_}, kStartTimeout);
    } else {
      listening = process_->waitUntilListening({httpPort_ != 0 ? httpPort_ : httpsPort_}, kStartTimeout);
    }
    if (listening) return;
    // Whether nginx is still running is read before stop(), so it reflects nginx's own state.
    const bool exited = !process_->running();
    process_->stop();
    failures += process_->output() + readFile(errorLog_);
    process_.reset();
    // A port taken by someone else makes nginx exit at once: try others. Anything else is final.
    if (!exited) break;
  }
  throw std::runtime_error("nginx did not start:\n" + failures);
}

NginxServer::~NginxServer() = default;

std::string NginxServer::httpUrl() const { return "http://127.0.0.1:" + std::to_string(httpPort_); }
std::string NginxServer::httpsUrl() const { return "https://127.0.0.1:" + std::to_string(httpsPort_); }

namespace {

// nginx writes '"', '\\' and bytes outside printable ASCII as \xHH; this gives the bytes back.
std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape needs four characters from i: the backslash, an 'x' and two hex digits, so "\x22"
    // gives '"'. Anything else, a backslash included, is copied as is.
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
      // Together with the loop's ++i this skips all four characters of the escape.
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

NginxAccessLogEntry parseNginxAccessLogLine(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    const size_t tab = line.find('\t', start);
    fields.push_back(
        unescape(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start)));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  NginxAccessLogEntry entry;
  // A line that does not have exactly 13 fields, for instance one written in another format, gives
  // a default entry with empty strings and zeros.
  if (fields.size() != 13) return entry;
  entry.scheme = fields[0];
  entry.method = fields[1];
  entry.uri = fields[2];
  entry.status = std::atoi(fields[3].c_str());
  entry.bytesSent = std::atoll(fields[4].c_str());
  // Headers the request lacked hold nginx's placeholder "-" rather than an empty string.
  entry.range = fields[5];
  entry.remoteUser = fields[6];
  entry.contentLength = fields[7];
  entry.contentType = fields[8];
  entry.userAgent = fields[9];
  entry.acceptEncoding = fields[10];
  entry.connection = fields[11];
  entry.requestBody = fields[12];
  return entry;
}

std::vector<NginxAccessLogEntry> NginxServer::accessLogEntries() const {
  std::vector<NginxAccessLogEntry> entries;
  std::istringstream text(readFile(accessLog_));
  std::string line;
  while (std::getline(text, line)) {
    // Malformed lines still add a default entry, so the count matches the log's non-empty lines.
    if (!line.empty()) entries.push_back(parseNginxAccessLogLine(line));
  }
  return entries;
}

bool NginxServer::waitForAccessLogEntries(size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Every poll rereads and parses the whole log; this returns true as soon as the log holds at
  // least `count` entries.
  while (accessLogEntries().size() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace zov::testing
