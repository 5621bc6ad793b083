// The connectivity check's HTTP/1.1 client: one GET at a time over connections that a dial
// function opens, the last good one kept for the next check.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "base/stop.h"
#include "base/stream.h"

namespace tunnel {

// An http:// URL taken apart.
struct CheckUrl {
  std::string host;  // a name or an IP literal, without brackets
  uint16_t port = 80;
  std::string target;  // path and query, at least "/"
};

// A public server that answers this path with 204 and no body; a setting of the build.
inline constexpr const char* kDefaultCheckUrl = VELTRANO_CHECK_URL;

// Refuses what is not http://host[:port][/path][?query] in printable ASCII.
base::Result<CheckUrl> parseCheckUrl(std::string_view url);

// Waits `d` or until `stop`; true when the whole time passed.
using Sleeper = std::function<bool(std::stop_token stop, std::chrono::milliseconds d)>;

// Closes the connection of one exchange when the exchange outlasts its time or `stop` comes.
class Deadline {
 public:
  Deadline(const Sleeper& sleep, std::chrono::milliseconds limit, std::stop_token stop);
  // The connection the exchange uses from now on, nullptr once it is done with them. False when
  // the time has run out: the caller closes the connection itself.
  bool track(base::Stream* conn);

 private:
  void expire();

  std::mutex mu_;  // guards the two below
  base::Stream* conn_ = nullptr;
  bool expired_ = false;
  // Last: they end before what they touch goes away.
  base::OnStop onStop_;
  std::jthread timer_;
};

using Dial =
    std::function<base::Result<std::unique_ptr<base::Stream>>(std::string_view destination)>;

class CheckClient {
 public:
  CheckClient(CheckUrl url, Dial dial) : url_(std::move(url)), dial_(std::move(dial)) {}
  // One GET of the URL. Succeeds once a response arrived, whatever its status; its body is read
  // to the end and thrown away. A kept connection that the server closed meanwhile is replaced
  // once by a new one, as a browser does.
  base::Status get(Deadline& deadline);

 private:
  // Sends the request and reads the reply; `keep` tells whether the connection can go on.
  base::Status exchange(bool& anyReply, bool& keep);
  base::Status connect(Deadline& deadline);
  // Closes the connection; the deadline must no longer track it.
  void drop();

  CheckUrl url_;
  Dial dial_;
  std::unique_ptr<base::Stream> conn_;  // kept between checks while the server allows it
};

}  // namespace tunnel
