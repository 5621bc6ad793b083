// A connectivity-check server behind fake connections, and waits that the test ends by hand.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/stop.h"
#include "base/stream.h"
#include "tunnel/check_http.h"

namespace tunnel::testing {

// What the server does with one request.
// Empty bytes without `end`: the server never answers.
struct Reply {
  std::string bytes;    // sent back
  bool end = false;     // the server closes the connection after them
  bool refuse = false;  // the connection cannot be made at all
};

// The server: its replies, in order (the last one stays for every later request), and what it saw.
struct CheckServer {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Reply> replies{{"HTTP/1.1 204 No Content\r\n\r\n"}};
  std::vector<std::string> destinations;  // every dial
  std::vector<std::string> requests;      // every request, whole
  int closed = 0;                         // connections closed by the client (or its timer)

  // Waits (a minute at most, against a hang) until `count` requests arrived.
  bool awaitRequests(size_t count) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::minutes(1), [&] { return requests.size() >= count; });
  }

  Reply next() {
    Reply r = replies.front();
    if (replies.size() > 1) replies.pop_front();
    return r;
  }
};

class CheckConnection final : public base::Stream {
 public:
  explicit CheckConnection(std::shared_ptr<CheckServer> server) : s_(std::move(server)) {}
  ~CheckConnection() override { close(); }

  base::Result<size_t> read(std::span<uint8_t> buf) override {
    std::unique_lock lock(s_->mu);
    s_->cv.wait(lock, [&] { return closed_ || !out_.empty() || ended_; });
    if (closed_) return base::fail("соединение закрыто");
    if (out_.empty()) return size_t{0};
    size_t n = std::min(buf.size(), out_.size());
    std::copy_n(out_.begin(), n, buf.begin());
    out_.erase(0, n);
    return n;
  }

  base::Status write(std::span<const uint8_t> data) override {
    std::lock_guard lock(s_->mu);
    if (closed_ || ended_) return base::fail("соединение закрыто");
    in_.append(data.begin(), data.end());
    for (size_t end; (end = in_.find("\r\n\r\n")) != std::string::npos;) {
      s_->requests.push_back(in_.substr(0, end + 4));
      in_.erase(0, end + 4);
      Reply r = s_->next();
      out_ += r.bytes;
      ended_ = ended_ || r.end;
    }
    s_->cv.notify_all();
    return {};
  }

  void shutdownWrite() override {}

  void close() override {
    std::lock_guard lock(s_->mu);
    if (std::exchange(closed_, true)) return;
    ++s_->closed;
    s_->cv.notify_all();
  }

 private:
  std::shared_ptr<CheckServer> s_;
  std::string in_, out_;  // under s_->mu
  bool ended_ = false, closed_ = false;
};

// Opens connections to the server as the proxy core's dial would.
inline Dial dialTo(std::shared_ptr<CheckServer> server) {
  return [server](std::string_view to) -> base::Result<std::unique_ptr<base::Stream>> {
    std::lock_guard lock(server->mu);
    server->destinations.emplace_back(to);
    if (server->replies.front().refuse) {
      (void)server->next();
      return base::fail("соединение отклонено");
    }
    return std::make_unique<CheckConnection>(server);
  };
}

// Waits that end when the test lets them pass or their stop comes; lengths marked at once pass
// straight away.
class FakeSleeper {
 public:
  void passAtOnce(std::chrono::milliseconds d) {
    std::lock_guard lock(mu_);
    atOnce_.insert(d);
  }
  // Lets one wait of length d pass, now or when it begins.
  void pass(std::chrono::milliseconds d) {
    std::lock_guard lock(mu_);
    ++passes_[d];
    cv_.notify_all();
  }
  // Waits (a minute at most, against a hang) until `count` waits of length d have begun.
  bool awaitBegun(std::chrono::milliseconds d, int count) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::minutes(1), [&] { return begun_[d] >= count; });
  }
  int begun(std::chrono::milliseconds d) {
    std::lock_guard lock(mu_);
    return begun_[d];
  }
  // Waits of length d that their stop ended.
  int stopped(std::chrono::milliseconds d) {
    std::lock_guard lock(mu_);
    return stopped_[d];
  }

  Sleeper fn() {
    return [this](std::stop_token stop, std::chrono::milliseconds d) {
      std::unique_lock lock(mu_);
      ++begun_[d];
      cv_.notify_all();
      if (atOnce_.contains(d)) return true;
      if (!base::wait(cv_, lock, stop, [&] { return passes_[d] > 0; })) {
        ++stopped_[d];
        return false;
      }
      --passes_[d];
      return true;
    };
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::chrono::milliseconds> atOnce_;
  std::map<std::chrono::milliseconds, int> passes_, begun_, stopped_;
};

}  // namespace tunnel::testing
