// nghttp2's calls into an H2Connection.
#pragma once

#include <nghttp2/nghttp2.h>

#include "proxy/h2_connection.h"

namespace proxy {

struct H2Callbacks {
  // The callbacks' table, or null when nghttp2 is out of memory; the caller deletes it.
  static nghttp2_session_callbacks* make();
  // A request's body, for nghttp2_data_provider.
  static ssize_t readBody(nghttp2_session*, int32_t id, uint8_t* buf, size_t length,
                          uint32_t* flags, nghttp2_data_source* source, void*);

 private:
  static H2StreamState* find(H2Connection& c, int32_t id);
  static int onBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* self);
  static int onHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                      size_t nameLength, const uint8_t* value, size_t valueLength, uint8_t flags,
                      void* self);
  static int onFrame(nghttp2_session*, const nghttp2_frame* frame, void* self);
  static int onData(nghttp2_session*, uint8_t flags, int32_t id, const uint8_t* data, size_t length,
                    void* self);
  static int onClose(nghttp2_session*, int32_t id, uint32_t code, void* self);
};

}  // namespace proxy
