/*
 * Runs an HTTP server on its own thread that publishes a release description and serves installer
 * bytes, with faults a test can switch on. start hashes the installer, registers the routes, binds
 * and waits until the server runs. The handlers then share the release entry, the fault setting
 * and the list of seen Range headers under mu_, while installer_ stays unchanged after start and
 * is read without the lock. Tests steer it through the public methods or by posting JSON to
 * /lab/release and /lab/fault.
 */
#include "lab/update_server/update_server.h"

#include <httplib.h>
#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <regex>

namespace lab {
namespace {

constexpr const char* kInstallerPath = "/app/veltrano-setup.exe";
// A slow download sends 16 KiB pieces with a 20 ms pause before each but the first, so a 1 MiB
// file takes 64 pieces and about 1.26 s.
constexpr size_t kSlowPiece = 16 * 1024;
constexpr auto kSlowPause = std::chrono::milliseconds(20);
constexpr auto kStallPause = std::chrono::seconds(30);

std::string sha256Hex(const std::string& data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  // Lower-case hex as sodium_bin2hex writes it: 64 characters for the 32-byte digest.
  return hex;
}

// The one range "bytes=A-B" or "bytes=A-" of a request, clipped to `size`; none when absent or
// not of that form.
std::optional<std::pair<size_t, size_t>> byteRange(const std::string& header, size_t size) {
  static const std::regex form(R"(^bytes=(\d+)-(\d*)$)");
  std::smatch m;
  if (!std::regex_match(header, m, form)) return std::nullopt;
  size_t first = std::stoull(m[1]);
  // An open end runs to the last byte and an end past the file is clipped: for size 1000,
  // "bytes=900-2000" gives 900..999, "bytes=100-" gives 100..999 and "bytes=1000-" gives none.
  size_t last = m[2].length() ? std::stoull(m[2]) : size - 1;
  if (first >= size || last < first) return std::nullopt;
  return std::pair{first, std::min(last, size - 1)};
}

}  // namespace

base::Result<std::unique_ptr<UpdateServer>> UpdateServer::start(const std::string& listen,
                                                                std::string installer,
                                                                const std::string& version,
                                                                int64_t build) {
  auto colon = listen.rfind(':');
  if (colon == std::string::npos) return base::fail("адрес вида host:port: " + listen);
  if (installer.empty()) return base::fail("пустой установщик");
  if (sodium_init() < 0) return base::fail("libsodium не запустилась");
  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<UpdateServer> self(new UpdateServer());
  self->installer_ = std::move(installer);
  self->release_ = {{"version", version},
                    {"build", build},
                    {"size", self->installer_.size()},
                    {"sha256", sha256Hex(self->installer_)}};
  self->http_ = std::make_unique<httplib::Server>();
  self->route();
  std::string host = listen.substr(0, colon);
  int port = std::atoi(listen.c_str() + colon + 1);
  // Port 0 lets the library pick a free port, which port() then reports; a failed bind to a given
  // port leaves -1.
  self->port_ = port == 0 ? self->http_->bind_to_any_port(host)
                          : (self->http_->bind_to_port(host, port) ? port : -1);
  if (self->port_ <= 0) return base::fail("не удалось занять " + listen);
  // thread_ is declared after http_, so on destruction it is joined before the server object is
  // freed.
  self->thread_ = std::jthread([server = self->http_.get()] { server->listen_after_bind(); });
  while (!self->http_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return self;
}

UpdateServer::~UpdateServer() {
  // Set before stop() so a stalled download leaves its wait within about 20 ms instead of 30 s.
  stopping_ = true;
  if (http_) http_->stop();
}

void UpdateServer::holdStalled() const {
  const auto end = std::chrono::steady_clock::now() + kStallPause;
  while (!stopping_ && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void UpdateServer::amend(const Json& members) {
  std::lock_guard lock(mu_);
  if (members.is_object()) release_.update(members);
}

Json UpdateServer::release() const {
  std::lock_guard lock(mu_);
  return release_;
}

void UpdateServer::setFault(Fault fault) {
  std::lock_guard lock(mu_);
  fault_ = std::move(fault);
}

std::vector<std::string> UpdateServer::ranges() const {
  std::lock_guard lock(mu_);
  return ranges_;
}

Json UpdateServer::latest(const std::string& base) const {
  std::lock_guard lock(mu_);
  Json entry = release_;
  if (!entry.contains("url")) entry["url"] = base + kInstallerPath;
  return {{"windows", entry}};
}

void UpdateServer::route() {
  http_->Get("/app/latest.json", [this](const httplib::Request& req, httplib::Response& res) {
    res.set_content(latest("http://" + req.get_header_value("Host")).dump(), "application/json");
  });
  http_->Get(kInstallerPath, [this](const httplib::Request& req, httplib::Response& res) {
    std::string range = req.get_header_value("Range");
    Fault fault;
    {
      std::lock_guard lock(mu_);
      ranges_.push_back(range);
      // Every request's Range is recorded, faulted or not. With after 1 and times 2, the first
      // download is normal, the next two faulted and later ones normal again; times -1 never
      // counts down.
      if (fault_.after > 0) {
        --fault_.after;
      } else {
        fault = fault_;
        if (fault_.times > 0 && --fault_.times == 0) fault_ = Fault();
      }
    }
    if (fault.kind == "status") {
      res.status = fault.status;
      return;
    }
    // start refuses an empty installer, so size - 1 cannot wrap here.
    size_t first = 0, last = installer_.size() - 1;
    res.status = 200;
    if (auto asked = byteRange(range, installer_.size()); asked && fault.kind != "norange") {
      std::tie(first, last) = *asked;
      res.status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                          std::to_string(last) + "/" +
                                          std::to_string(installer_.size()));
    }
    size_t length = last - first + 1;
    // For bytes=0-999 with "cut" or "stall", length is 1000 and only 500 bytes go out.
    size_t send = fault.kind == "cut" || fault.kind == "stall" ? length / 2 : length;
    if (fault.kind == "empty") send = 0;
    const bool slow = fault.kind == "slow";
    const bool stall = fault.kind == "stall";
    // Chunked, so the library leaves our range alone; a cut ends the stream without its end.
    res.set_chunked_content_provider(
        "application/octet-stream",
        [this, first, send, length, slow, stall](size_t offset, httplib::DataSink& sink) {
          // offset counts the bytes already written for this response.
          if (offset >= send) {
            if (stall) holdStalled();
            // Returning false aborts before the closing chunk, so the client sees a broken body;
            // with "empty" send is 0 and the stream ends cleanly with no bytes.
            if (send < length && send > 0) return false;
            sink.done();
            return true;
          }
          if (slow && offset > 0) std::this_thread::sleep_for(kSlowPause);
          // Normal pieces are at most 64 KiB, slow ones 16 KiB.
          size_t n = std::min<size_t>(send - offset, slow ? kSlowPiece : 64 * 1024);
          return sink.write(installer_.data() + first + offset, n);
        });
  });
  http_->Post("/lab/release", [this](const httplib::Request& req, httplib::Response& res) {
    Json members = Json::parse(req.body, nullptr, false);
    if (!members.is_object()) {
      res.status = 400;
      return;
    }
    // Top-level members of the posted object replace those of the entry; the others stay.
    amend(members);
    res.set_content("{}", "application/json");
  });
  http_->Post("/lab/fault", [this](const httplib::Request& req, httplib::Response& res) {
    Json j = Json::parse(req.body, nullptr, false);
    if (!j.is_object()) {
      res.status = 400;
      return;
    }
    // Absent members take the same defaults as Fault, so posting {} clears any fault.
    setFault(
        {j.value("kind", ""), j.value("status", 404), j.value("times", -1), j.value("after", 0)});
    res.set_content("{}", "application/json");
  });
}

}  // namespace lab
