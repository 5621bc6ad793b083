// One HTTP/1.1 reply to a GET, read off its connection: the head, then the body thrown away.
#pragma once

#include "base/error.h"
#include "base/stream.h"

namespace tunnel {

// Succeeds once the final reply's head arrived, whatever its status; a body that then breaks off
// only makes `keep` false. `anyByte` tells whether the server sent anything at all; `keep`
// whether the connection can carry the next request.
base::Status readReply(base::Stream& conn, bool& anyByte, bool& keep);

}  // namespace tunnel
