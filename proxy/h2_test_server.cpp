/*
 * A single-threaded HTTP/2 server on one pipe end. run() makes an nghttp2 server session, then
 * alternates flushing mem_send output with feeding each read into mem_recv, until a write, a read
 * or nghttp2 fails or the pipe ends. The callbacks share a Session that points at the server's
 * mutex and stream list. Each header block's start adds a Stream, a HEADERS frame submits the
 * answer, and DATA is queued in echo and resumed out through readEcho. requests() copies each
 * Stream's record under the same mutex.
 */
#include "proxy/h2_test_server.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace proxy::testing {

// Streams live in streams_ for the server's whole life, so requests() still reports them after
// they end.
struct H2TestServer::Stream {
  int32_t id = 0;
  Request seen;
  std::vector<uint8_t> echo;  // received, not yet sent back
  bool answered = false;
};

namespace {

// find scans the list in order and returns the first Stream with that id.
struct Session {
  H2TestServer::Stream* find(int32_t id) {
    for (auto& s : *streams)
      if (s->id == id) return s.get();
    return nullptr;
  }
  nghttp2_session* session = nullptr;
  std::mutex* mu;
  std::vector<std::shared_ptr<H2TestServer::Stream>>* streams;
  H2TestServerOptions options;
};

// Fills the answer's DATA from `echo`. With endEarly, the first nonempty chunk is still returned,
// so its bytes go out before the NO_ERROR reset queued just above.
ssize_t readEcho(nghttp2_session* session, int32_t id, uint8_t* buf, size_t length, uint32_t* flags,
                 nghttp2_data_source* source, void* self) {
  auto& s = *static_cast<H2TestServer::Stream*>(source->ptr);
  auto& server = *static_cast<Session*>(self);
  size_t n = std::min(length, s.echo.size());
  if (n > 0) std::memcpy(buf, s.echo.data(), n);
  s.echo.erase(s.echo.begin(), s.echo.begin() + static_cast<std::ptrdiff_t>(n));
  if (server.options.endEarly && n > 0) {
    nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_NO_ERROR);
    return static_cast<ssize_t>(n);
  }
  // The answer ends only once everything echoed is sent and the client's own END_STREAM came.
  if (s.echo.empty() && s.seen.bodyEnded) {
    *flags |= NGHTTP2_DATA_FLAG_EOF;
  } else if (n == 0) {
    // Nothing to send yet: onData or the END_STREAM in onFrame resumes it.
    return NGHTTP2_ERR_DEFERRED;
  }
  return static_cast<ssize_t>(n);
}

// `answered` keeps a second HEADERS, such as trailers, from answering again. A status other than
// 200 gets no data provider, so it goes out as headers only.
void answer(Session& server, H2TestServer::Stream& s) {
  if (s.answered) return;
  s.answered = true;
  std::string status = std::to_string(server.options.status);
  nghttp2_nv headers[] = {
      {(uint8_t*)":status", (uint8_t*)status.data(), 7, status.size(), NGHTTP2_NV_FLAG_NONE},
      {(uint8_t*)"content-type", (uint8_t*)"text/event-stream", 12, 17, NGHTTP2_NV_FLAG_NONE}};
  nghttp2_data_provider body{};
  body.source.ptr = &s;
  body.read_callback = readEcho;
  nghttp2_submit_response(server.session, s.id, headers, 2,
                          server.options.status == 200 ? &body : nullptr);
}

int onBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* self) {
  auto& server = *static_cast<Session*>(self);
  auto s = std::make_shared<H2TestServer::Stream>();
  s->id = frame->hd.stream_id;
  std::lock_guard lock(*server.mu);
  server.streams->push_back(std::move(s));
  return 0;
}

int onHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t nameLength,
             const uint8_t* value, size_t valueLength, uint8_t, void* self) {
  auto& server = *static_cast<Session*>(self);
  std::lock_guard lock(*server.mu);
  if (auto* s = server.find(frame->hd.stream_id))
    s->seen.headers.push_back({std::string(reinterpret_cast<const char*>(name), nameLength),
                               std::string(reinterpret_cast<const char*>(value), valueLength)});
  return 0;
}

// On END_STREAM, resuming lets a deferred readEcho send its end.
int onFrame(nghttp2_session* session, const nghttp2_frame* frame, void* self) {
  auto& server = *static_cast<Session*>(self);
  std::lock_guard lock(*server.mu);
  auto* s = server.find(frame->hd.stream_id);
  if (!s) return 0;
  if (frame->hd.type == NGHTTP2_HEADERS) answer(server, *s);
  if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) {
    s->seen.bodyEnded = true;
    nghttp2_session_resume_data(session, s->id);
  }
  if (frame->hd.type == NGHTTP2_RST_STREAM) s->seen.resetCode = frame->rst_stream.error_code;
  return 0;
}

int onData(nghttp2_session* session, uint8_t, int32_t id, const uint8_t* data, size_t length,
           void* self) {
  auto& server = *static_cast<Session*>(self);
  std::lock_guard lock(*server.mu);
  if (auto* s = server.find(id)) {
    // bodyBytes counts every byte received; the same bytes are queued to go back, and the resume
    // wakes a deferred readEcho.
    s->seen.bodyBytes += length;
    s->echo.insert(s->echo.end(), data, data + length);
    nghttp2_session_resume_data(session, id);
  }
  return 0;
}

}  // namespace

// thread_ is declared last, so wire_, options_ and the rest exist before run() starts.
H2TestServer::H2TestServer(std::unique_ptr<base::Stream> wire, H2TestServerOptions options)
    : wire_(std::move(wire)), options_(options), thread_([this] { run(); }) {}

// Closing the wire makes run()'s read fail, ending its loop before the join.
H2TestServer::~H2TestServer() {
  wire_->close();
  thread_.join();
}

std::vector<H2TestServer::Request> H2TestServer::requests() {
  std::lock_guard lock(mu_);
  std::vector<Request> out;
  for (auto& s : streams_) out.push_back(s->seen);
  return out;
}

void H2TestServer::run() {
  Session server{.mu = &mu_, .streams = &streams_, .options = options_};
  nghttp2_session_callbacks* cbs = nullptr;
  nghttp2_session_callbacks_new(&cbs);
  nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, onBeginHeaders);
  nghttp2_session_callbacks_set_on_header_callback(cbs, onHeader);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, onFrame);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, onData);
  nghttp2_session_server_new(&server.session, cbs, &server);
  nghttp2_session_callbacks_del(cbs);
  nghttp2_submit_settings(server.session, NGHTTP2_FLAG_NONE, nullptr, 0);
  std::vector<uint8_t> buf(1 << 16);
  // Returns true once nghttp2 has nothing more to send. It returns false on an nghttp2 error or a
  // failed write.
  auto flush = [&] {
    while (true) {
      const uint8_t* out = nullptr;
      ssize_t n = nghttp2_session_mem_send(server.session, &out);
      if (n <= 0) return n == 0;
      if (!wire_->write(std::span(out, static_cast<size_t>(n)))) return false;
    }
  };
  // The session is deleted here, but streams_ keeps its records for requests().
  while (flush()) {
    auto got = wire_->read(buf);
    if (!got || *got == 0) break;
    if (nghttp2_session_mem_recv(server.session, buf.data(), *got) < 0) break;
  }
  nghttp2_session_del(server.session);
}

}  // namespace proxy::testing
