// A TLS session that Vision can step out of: after its switch to direct copy each direction runs
// straight on the connection under the records.
#pragma once

#include <cstdint>
#include <vector>

#include "base/stream.h"

namespace proxy {

class SecureStream : public base::Stream {
 public:
  // The connection the records travel on.
  virtual base::Stream& transport() = 0;
  // Ends reading through the records: returns the plaintext decrypted but not yet read, followed
  // by the bytes read from the connection but not yet decrypted. Later bytes come from
  // transport().
  virtual std::vector<uint8_t> detachReader() = 0;
};

}  // namespace proxy
