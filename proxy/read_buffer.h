// Bytes read from a stream ahead of a parser that needs whole units (datagrams, frames).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/stream.h"

namespace proxy {

class ReadBuffer {
 public:
  std::span<const uint8_t> data() const { return std::span(bytes_).subspan(at_); }
  void consume(size_t n) { at_ += n; }
  void append(std::span<const uint8_t> more) {
    bytes_.insert(bytes_.end(), more.begin(), more.end());
  }
  // Gives the memory back once nothing is left.
  void release() {
    if (at_ == bytes_.size()) *this = {};
  }
  // Reads once more from `stream` behind what is left; false at the stream's end, which fails
  // with `cutText` when it leaves part of a unit behind.
  base::Result<bool> fill(base::Stream& stream, const char* cutText);

 private:
  std::vector<uint8_t> bytes_;
  size_t at_ = 0;
};

}  // namespace proxy
