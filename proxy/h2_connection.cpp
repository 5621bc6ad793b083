/*
 * Runs an HTTP/2 client session over one base::Stream. A reader thread feeds received bytes to
 * nghttp2_session_mem_recv, and a writer thread drains nghttp2_session_mem_send to the wire. Each
 * H2Stream forwards its calls here with its H2StreamState. Flows, callbacks and both loops all
 * meet under mu_, waiting on a state's `changed` or on wake_. Receive windows come back only as
 * flows read, through nghttp2_session_consume. dead_ is set only in fail(), which ends every
 * stream, wakes every waiter and closes the wire so a blocked read returns.
 */
#include "proxy/h2_connection.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <cstring>

#include "proxy/h2_callbacks.h"
#include "proxy/h2_stream_state.h"

namespace proxy {
namespace {

// The reader's buffer: at most this much goes into one mem_recv call.
constexpr size_t kReadChunk = 64 << 10;
constexpr size_t kWriteChunk = 64 << 10;  // gathered from nghttp2 before one write

base::Error nghttp2Error(const char* what, int code) {
  return base::Error(std::string("HTTP/2: ") + what + ": " + nghttp2_strerror(code));
}

}  // namespace

// Each stream holds the connection by shared_ptr, so the session outlives every stream's calls
// into it.
H2Stream::H2Stream(std::shared_ptr<H2Connection> connection, std::shared_ptr<H2StreamState> state)
    : connection_(std::move(connection)), state_(std::move(state)) {}

base::Result<H2Response> H2Stream::response() {
  return connection_->response(*state_);
}
base::Result<size_t> H2Stream::read(std::span<uint8_t> buf) {
  return connection_->read(*state_, buf);
}
base::Status H2Stream::write(std::span<const uint8_t> data) {
  return connection_->write(*state_, data);
}
void H2Stream::shutdownWrite() {
  connection_->shutdownWrite(*state_);
}
void H2Stream::close() {
  connection_->close(*state_);
}

H2Connection::H2Connection(std::unique_ptr<base::Stream> conn, H2Limits limits)
    : conn_(std::move(conn)), limits_(limits) {}

base::Result<std::shared_ptr<H2Connection>> H2Connection::open(std::unique_ptr<base::Stream> conn,
                                                               H2Limits limits) {
  // The constructor is private, so make_shared cannot reach it.
  std::shared_ptr<H2Connection> c(new H2Connection(std::move(conn), limits));
  // start() fails only before the threads start, so closing the wire is all the teardown needed
  // here.
  if (auto st = c->start(); !st) {
    c->conn_->close();
    return std::unexpected(st.error());
  }
  return c;
}

base::Status H2Connection::start() {
  nghttp2_session_callbacks* callbacks = H2Callbacks::make();
  nghttp2_option* option = nullptr;
  if (!callbacks || nghttp2_option_new(&option) != 0) {
    nghttp2_session_callbacks_del(callbacks);
    return base::fail("HTTP/2: нет памяти");
  }
  // the window comes back as the flows read, not as the data arrives
  nghttp2_option_set_no_auto_window_update(option, 1);
  int rv = nghttp2_session_client_new2(&session_, callbacks, this, option);
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(callbacks);
  if (rv != 0) return base::fail(nghttp2Error("сессия", rv));
  // Push is refused and each stream's window raised to kStreamWindow. SETTINGS cannot change the
  // connection's own window, so set_local_window_size sets it as its own step.
  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kStreamWindow},
  };
  rv = nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
  if (rv == 0)
    rv = nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kConnectionWindow);
  if (rv != 0) return base::fail(nghttp2Error("настройки", rv));
  // The threads start last, once session_ exists, because both loops use it. They capture `this`,
  // so the destructor must join them before deleting the session.
  reader_ = std::thread([this] { readLoop(); });
  writer_ = std::thread([this] { writeLoop(); });
  return {};
}

// The order matters: close() marks the connection dead and wakes both loops, the joins wait for
// them, and only then is the session freed.
H2Connection::~H2Connection() {
  close();
  if (reader_.joinable()) reader_.join();
  if (writer_.joinable()) writer_.join();
  nghttp2_session_del(session_);
}

void H2Connection::close() {
  std::lock_guard lock(mu_);
  if (!dead_) fail(base::Error("HTTP/2: соединение закрыто"));
}

// streams_ is emptied without onClose. nghttp2 may still hold those ids, but no callback will find
// them, and every state is already marked closed with an error.
void H2Connection::fail(base::Error why) {
  dead_ = true;
  for (auto& [id, s] : streams_) {
    s->closed = true;
    if (!s->error) s->error = why;
    s->changed.notify_all();
  }
  streams_.clear();
  settingsCame_.notify_all();
  wake_.notify_all();
  conn_->close();
}

// The read happens outside the lock so flows and the writer run meanwhile. If close() came in
// between, the bytes are dropped.
void H2Connection::readLoop() {
  std::vector<uint8_t> buf(kReadChunk);
  while (true) {
    auto n = conn_->read(buf);
    std::lock_guard lock(mu_);
    if (dead_) return;
    if (!n) return fail(base::wrap("HTTP/2", n.error()));
    if (*n == 0) return fail(base::Error("HTTP/2: сервер закрыл соединение"));
    // Any bytes from the server count as a sign of life and cancel a pending PING deadline.
    lastHeard_ = std::chrono::steady_clock::now();
    pinged_ = false;
    auto used = nghttp2_session_mem_recv(session_, buf.data(), *n);
    if (used < 0) return fail(nghttp2Error("ответ сервера", static_cast<int>(used)));
    wake();  // settings to acknowledge, windows to give back
  }
}

// Holds mu_ except during the wire write, gathering output into one buffer first. Because the
// inner loop checks only before each mem_send, `out` can end a little past kWriteChunk.
void H2Connection::writeLoop() {
  std::vector<uint8_t> out;
  std::unique_lock lock(mu_);
  while (!dead_) {
    out.clear();
    while (out.size() < kWriteChunk) {
      const uint8_t* data = nullptr;
      auto n = nghttp2_session_mem_send(session_, &data);
      if (n < 0) return fail(nghttp2Error("запрос", static_cast<int>(n)));
      if (n == 0) break;
      out.insert(out.end(), data, data + n);
    }
    if (!out.empty()) {
      // The lock is dropped only after the bytes are copied into `out`, because mem_send's pointer
      // holds only until its next call.
      lock.unlock();
      auto st = conn_->write(out);
      lock.lock();
      if (!st && !dead_) fail(base::wrap("HTTP/2", st.error()));
      // After a write, more may be queued, so it tries mem_send again before any waiting.
      continue;
    }
    if (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_))
      return fail(base::Error("HTTP/2: соединение завершено"));
    // Nothing to send: watch that the server is still there.
    auto now = std::chrono::steady_clock::now();
    // For example, a PING goes out after 45 s of silence; with no bytes back by 60 s, the
    // connection fails.
    if (pinged_ && now - lastHeard_ >= kPingAfter + kPingTimeout)
      return fail(base::Error("HTTP/2: сервер не отвечает"));
    if (!pinged_ && now - lastHeard_ >= kPingAfter) {
      pinged_ = true;
      if (int rv = nghttp2_submit_ping(session_, NGHTTP2_FLAG_NONE, nullptr); rv != 0)
        return fail(nghttp2Error("PING", rv));
      // The PING is only queued; the next pass sends it.
      continue;
    }
    // Sleeps until the next PING deadline or a wake(). Any wakeup simply re-runs the checks above.
    wake_.wait_until(lock, lastHeard_ + (pinged_ ? kPingAfter + kPingTimeout : kPingAfter));
  }
}

// onFrame sets settings_ and notifies, and fail() notifies too. This tells a timeout apart from a
// connection that died first.
base::Status H2Connection::awaitSettings(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  if (!settingsCame_.wait_for(lock, timeout, [&] { return settings_ || dead_; }))
    return base::fail("HTTP/2: сервер не прислал настроек");
  if (settings_) return {};
  return base::fail("HTTP/2: соединение закрылось до настроек сервера");
}

bool H2Connection::accepting() {
  std::lock_guard lock(mu_);
  return !dead_ && !goaway_ && requests_ < limits_.maxRequests &&
         std::chrono::steady_clock::now() - openedAt_ < limits_.maxAge &&
         streams_.size() <
             nghttp2_session_get_remote_settings(session_, NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS);
}

// nva points into the caller's headers, which submit_request copies. It is built before taking the
// lock to keep the lock short.
base::Result<std::unique_ptr<H2Stream>> H2Connection::request(const H2Headers& headers) {
  std::vector<nghttp2_nv> nva;
  nva.reserve(headers.size());
  for (const H2Header& h : headers)
    nva.push_back({reinterpret_cast<uint8_t*>(const_cast<char*>(h.name.data())),
                   reinterpret_cast<uint8_t*>(const_cast<char*>(h.value.data())), h.name.size(),
                   h.value.size(), NGHTTP2_NV_FLAG_NONE});
  auto state = std::make_shared<H2StreamState>();
  nghttp2_data_provider body{};
  // readBody finds the state through this raw pointer. The H2Stream and streams_ keep the state
  // alive while nghttp2 may call it.
  body.source.ptr = state.get();
  body.read_callback = H2Callbacks::readBody;
  std::lock_guard lock(mu_);
  if (dead_) return base::fail("HTTP/2: соединение закрыто");
  int32_t id = nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(), &body, nullptr);
  if (id < 0) return base::fail(nghttp2Error("запрос", id));
  state->id = id;
  streams_.emplace(id, state);
  ++requests_;
  wake();
  // shared_from_this works because open() always creates the connection inside a shared_ptr.
  return std::make_unique<H2Stream>(shared_from_this(), std::move(state));
}

// headersDone is checked first, so an answer that came is returned even if the stream has closed
// since.
base::Result<H2Response> H2Connection::response(H2StreamState& s) {
  std::unique_lock lock(mu_);
  s.changed.wait(lock, [&] { return s.headersDone || s.closed || s.localClosed; });
  if (s.headersDone) return s.response;
  if (s.error) return std::unexpected(*s.error);
  return base::fail("HTTP/2: запрос закончился без ответа");
}

// After the flow closes the stream, buffered data is never returned. The consume after each copy
// gives the window back.
base::Result<size_t> H2Connection::read(H2StreamState& s, std::span<uint8_t> buf) {
  std::unique_lock lock(mu_);
  s.changed.wait(lock, [&] { return s.in.size() > 0 || s.inEnded || s.closed || s.localClosed; });
  if (s.in.size() > 0 && !s.localClosed) {
    size_t n = std::min(buf.size(), s.in.size());
    std::memcpy(buf.data(), s.in.front(), n);
    s.in.drop(n);
    if (!dead_) {
      // the stream's window only while nghttp2 still knows the stream
      if (s.closed)
        nghttp2_session_consume_connection(session_, n);
      else
        nghttp2_session_consume(session_, s.id, n);
      wake();
    }
    return n;
  }
  // The server's reset with NO_ERROR after its answer is Go's way of ending a request whose body
  // is still open: a normal end.
  if (s.inEnded || (s.closed && s.closeCode == NGHTTP2_NO_ERROR && !s.error)) return size_t{0};
  if (s.error) return std::unexpected(*s.error);
  return base::fail("HTTP/2: запрос закрыт");
}

// Copies `data` in pieces that keep `out` at or under kSendBuffer. For example, 300 KiB into an
// empty `out` appends 256 KiB, then waits until readBody drains some before adding the rest.
base::Status H2Connection::write(H2StreamState& s, std::span<const uint8_t> data) {
  std::unique_lock lock(mu_);
  while (!data.empty()) {
    s.changed.wait(lock, [&] {
      return s.out.size() < kSendBuffer || s.closed || s.localClosed || s.outEnded;
    });
    if (s.closed || s.localClosed || s.outEnded) {
      if (s.error) return std::unexpected(*s.error);
      return base::fail("HTTP/2: запрос уже закрыт для записи");
    }
    size_t n = std::min(data.size(), kSendBuffer - s.out.size());
    s.out.append(data.data(), n);
    data = data.subspan(n);
    if (s.deferred) {
      s.deferred = false;
      nghttp2_session_resume_data(session_, s.id);
    }
    wake();
  }
  return {};
}

// Resuming lets readBody see an empty `out` with outEnded set and send END_STREAM, even with no
// bytes left.
void H2Connection::shutdownWrite(H2StreamState& s) {
  std::lock_guard lock(mu_);
  if (s.closed || s.localClosed || s.outEnded) return;
  s.outEnded = true;
  if (s.deferred) {
    s.deferred = false;
    nghttp2_session_resume_data(session_, s.id);
  }
  wake();
}

// Sends a cancel only while nghttp2 still has the stream. Clearing `in` makes later reads fail
// rather than return stale data.
void H2Connection::close(H2StreamState& s) {
  std::lock_guard lock(mu_);
  if (s.localClosed) return;
  s.localClosed = true;
  if (!dead_) {
    if (!s.closed) nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, s.id, NGHTTP2_CANCEL);
    // what nobody will read gives its window back
    if (s.in.size() > 0) nghttp2_session_consume_connection(session_, s.in.size());
    wake();
  }
  s.in.clear();
  s.changed.notify_all();
}

}  // namespace proxy
