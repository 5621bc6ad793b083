// nghttp2's calls into the connection: what arrives for a request lands in its state. They run
// inside nghttp2_session_mem_recv/mem_send, so under the connection's lock.
#include "proxy/h2_callbacks.h"

#include <nghttp2/nghttp2.h>

#include <charconv>
#include <cstring>

#include "proxy/h2_stream_state.h"

namespace proxy {

// Returns the request's state for a stream id, or null for an id this connection does not hold.
// That covers a stream already erased by onClose or fail. Each callback treats null as "ignore the
// event".
H2StreamState* H2Callbacks::find(H2Connection& c, int32_t id) {
  auto it = c.streams_.find(id);
  return it == c.streams_.end() ? nullptr : it->second.get();
}

// Runs at the start of each header block on a stream. Until the final headers came, each block
// replaces what an earlier informational block left, so status, headers and the byte count start
// over from zero.
int H2Callbacks::onBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* self) {
  auto* s = find(*static_cast<H2Connection*>(self), frame->hd.stream_id);
  // Headers after the final ones are trailers: not kept.
  if (s && !s->headersDone) {
    s->response = {};
    s->headerBytes = 0;
  }
  return 0;
}

int H2Callbacks::onHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                          size_t nameLength, const uint8_t* value, size_t valueLength, uint8_t,
                          void* self) {
  auto* s = find(*static_cast<H2Connection*>(self), frame->hd.stream_id);
  if (!s || s->headersDone) return 0;
  // Each field costs its name, its value and 32 bytes, the per-entry overhead HPACK counts. For
  // example, "content-type: text/html" adds 12 + 9 + 32 = 53 toward the 64 KiB limit.
  s->headerBytes += nameLength + valueLength + 32;
  // Resets this request only.
  if (s->headerBytes > kMaxResponseHeaderBytes) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  std::string_view n(reinterpret_cast<const char*>(name), nameLength);
  std::string_view v(reinterpret_cast<const char*>(value), valueLength);
  // The status is kept as a number in response.status, not among the headers, so
  // H2Response.headers never holds it.
  if (n == ":status") {
    // nghttp2 has checked it is three digits
    std::from_chars(v.data(), v.data() + v.size(), s->response.status);
    return 0;
  }
  s->response.headers.push_back({std::string(n), std::string(v)});
  return 0;
}

// Runs once per whole frame received. The server's own SETTINGS (not an ACK) wake awaitSettings,
// and GOAWAY only sets the flag accepting() reads. HEADERS and DATA go on to the per-stream part,
// and every other frame type is ignored.
int H2Callbacks::onFrame(nghttp2_session*, const nghttp2_frame* frame, void* self) {
  auto& c = *static_cast<H2Connection*>(self);
  switch (frame->hd.type) {
    case NGHTTP2_SETTINGS:
      if (!(frame->hd.flags & NGHTTP2_FLAG_ACK)) {
        c.settings_ = true;
        c.settingsCame_.notify_all();
      }
      return 0;
    case NGHTTP2_GOAWAY:
      c.goaway_ = true;
      return 0;
    case NGHTTP2_HEADERS:
    case NGHTTP2_DATA:
      break;
    default:
      return 0;
  }
  auto* s = find(c, frame->hd.stream_id);
  if (!s) return 0;
  if (frame->hd.type == NGHTTP2_HEADERS && !s->headersDone) {
    // an informational answer (1xx) comes before the final one
    s->headersDone = s->response.status >= 200;
  }
  // END_STREAM can come on HEADERS (a bodiless answer or trailers) or on DATA. Once `in` is empty,
  // read() then returns 0.
  if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) s->inEnded = true;
  s->changed.notify_all();
  return 0;
}

int H2Callbacks::onData(nghttp2_session* session, uint8_t, int32_t id, const uint8_t* data,
                        size_t length, void* self) {
  auto* s = find(*static_cast<H2Connection*>(self), id);
  if (!s || s->localClosed) {
    // nobody reads it: its share of the connection's window comes back at once
    nghttp2_session_consume_connection(session, length);
    return 0;
  }
  // Only the stream's bytes are buffered here; no window is given back. Automatic window updates
  // are off, so the window returns when read() consumes these bytes. A reader that stops therefore
  // halts the server after kStreamWindow bytes.
  s->in.append(data, length);
  s->changed.notify_all();
  return 0;
}

// Runs once per stream nghttp2 ends, for any reason. A nonzero code becomes the error unless one
// was set earlier, for example by fail. The H2Stream still holds the state after the erase, so the
// flow can drain what was buffered.
int H2Callbacks::onClose(nghttp2_session*, int32_t id, uint32_t code, void* self) {
  auto& c = *static_cast<H2Connection*>(self);
  auto it = c.streams_.find(id);
  if (it == c.streams_.end()) return 0;
  H2StreamState& s = *it->second;
  s.closed = true;
  s.closeCode = code;
  if (code != NGHTTP2_NO_ERROR && !s.error)
    s.error = base::Error("HTTP/2: запрос сброшен: " + std::string(nghttp2_http2_strerror(code)));
  s.changed.notify_all();
  c.streams_.erase(it);
  return 0;
}

// Called from mem_send in the writer thread to fill one DATA frame with at most `length` bytes. It
// ends the stream once `out` is empty and outEnded is set, even with zero bytes. With nothing to
// send and no end, it defers; `deferred` tells write() and shutdownWrite() to resume the stream.
ssize_t H2Callbacks::readBody(nghttp2_session*, int32_t, uint8_t* buf, size_t length,
                              uint32_t* flags, nghttp2_data_source* source, void*) {
  auto& s = *static_cast<H2StreamState*>(source->ptr);
  size_t n = std::min(length, s.out.size());
  if (n > 0) std::memcpy(buf, s.out.front(), n);
  s.out.drop(n);
  if (s.out.size() == 0 && s.outEnded) {
    *flags |= NGHTTP2_DATA_FLAG_EOF;
  } else if (n == 0) {
    s.deferred = true;
    return NGHTTP2_ERR_DEFERRED;
  }
  // Wakes write(), which waits for `out` to fall below kSendBuffer.
  s.changed.notify_all();  // room for the writer
  return static_cast<ssize_t>(n);
}

// readBody is not in this table: each request passes it through its own data provider.
nghttp2_session_callbacks* H2Callbacks::make() {
  nghttp2_session_callbacks* cbs = nullptr;
  if (nghttp2_session_callbacks_new(&cbs) != 0) return nullptr;
  nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, onBeginHeaders);
  nghttp2_session_callbacks_set_on_header_callback(cbs, onHeader);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, onFrame);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, onData);
  nghttp2_session_callbacks_set_on_stream_close_callback(cbs, onClose);
  return cbs;
}

}  // namespace proxy
