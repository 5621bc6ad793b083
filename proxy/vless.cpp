#include "proxy/vless.h"

#include "proxy/secure_stream.h"
#include "proxy/vision_stream.h"
#include "proxy/vless_deadline.h"
#include "proxy/vless_stream.h"

namespace proxy {

base::Result<std::unique_ptr<base::Stream>> openTcp(std::unique_ptr<base::Stream> conn,
                                                    const UserId& user, Flow flow,
                                                    const Destination& destination, Random random) {
  auto header = requestHeader(user, flow, Command::tcp, destination);
  if (!header) return std::unexpected(header.error());
  auto* secure = dynamic_cast<SecureStream*>(conn.get());
  if (flow == Flow::vision && !secure) return base::fail(kVisionNeedsTls);
  std::unique_ptr<base::Stream> stream =
      std::make_unique<VlessStream>(std::move(conn), std::move(*header));
  if (flow == Flow::vision)
    stream = std::make_unique<VisionStream>(std::move(stream), *secure, user, std::move(random));
  return std::make_unique<HeaderDeadline>(std::move(stream));
}

}  // namespace proxy
