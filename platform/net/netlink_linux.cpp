/*
 * Wraps a libmnl route netlink socket for one request and its replies. The constructor binds with
 * a kernel-chosen port id, or keeps the failure so that every run() reports it. start() builds the
 * request at the front of buf_, and run() sends it. run() then receives into that same buffer and
 * passes each reply message to the caller until the kernel sends the dump's end marker or an
 * acknowledgement.
 */
#include "platform/net/netlink_linux.h"

#include <linux/rtnetlink.h>

#include <cerrno>

namespace platform {

// Each received datagram must fit whole in buf_, so the buffer is four times libmnl's suggested
// size.
Netlink::Netlink() : buf_(MNL_SOCKET_BUFFER_SIZE * 4) {
  sock_ = mnl_socket_open(NETLINK_ROUTE);
  // The error is captured before mnl_socket_close, so the close cannot overwrite the errno it came
  // from.
  if (sock_ && mnl_socket_bind(sock_, 0, MNL_SOCKET_AUTOPID) < 0) {
    openError_ = base::lastSystemError();
    mnl_socket_close(sock_);
    sock_ = nullptr;
    return;
  }
  if (!sock_)
    openError_ = base::lastSystemError();
  else
    portid_ = mnl_socket_get_portid(sock_);
}

Netlink::~Netlink() {
  if (sock_) mnl_socket_close(sock_);
}

base::Status Netlink::run(const std::function<void(const nlmsghdr*)>& each) {
  if (!sock_) return base::fail(openError_);
  // The sequence number is also kept in seq_, because the first receive overwrites the request in
  // buf_.
  nlh_->nlmsg_seq = ++seq_;
  // a dump ends with its end marker, anything else with an acknowledgement; the dump flag's bits
  // mean something else (create/replace/exclusive) on the other RTM_* types
  bool dump = (nlh_->nlmsg_type & 3) == 2 && (nlh_->nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP;
  // A successful non-dump request gets no reply without NLM_F_ACK, and the receive loop would then
  // never reach MNL_CB_STOP.
  if (!dump) nlh_->nlmsg_flags |= NLM_F_ACK;
  if (mnl_socket_sendto(sock_, nlh_, nlh_->nlmsg_len) < 0)
    return base::fail(base::lastSystemError());
  // A captureless lambda converts to libmnl's C callback. The std::function travels through the
  // data pointer, and returning MNL_CB_OK keeps parsing the datagram.
  auto callback = [](const nlmsghdr* m, void* data) -> int {
    auto* fn = static_cast<const std::function<void(const nlmsghdr*)>*>(data);
    if (*fn) (*fn)(m);
    return MNL_CB_OK;
  };
  while (true) {
    ssize_t n = mnl_socket_recvfrom(sock_, buf_.data(), buf_.size());
    if (n < 0) return base::fail(base::lastSystemError());
    // mnl_cb_run checks each message against seq_ and portid_.
    int r = mnl_cb_run(buf_.data(), static_cast<size_t>(n), seq_, portid_, callback,
                       const_cast<std::function<void(const nlmsghdr*)>*>(&each));
    if (r == MNL_CB_ERROR) return base::fail(base::systemError(errno));
    // Only the end marker or an acknowledgement stops the loop. A dump spread over several
    // datagrams keeps receiving.
    if (r == MNL_CB_STOP) return {};
  }
}

}  // namespace platform
