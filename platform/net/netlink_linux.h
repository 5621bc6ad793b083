// A route netlink socket: one request, its answers, and the kernel's acknowledgement.
#pragma once

#include <libmnl/libmnl.h>

#include <functional>
#include <vector>

#include "base/error.h"

namespace platform {

class Netlink {
 public:
  Netlink();
  ~Netlink();
  Netlink(const Netlink&) = delete;
  Netlink& operator=(const Netlink&) = delete;

  // A message of `type` with room for its fixed header `T`, which comes back zeroed.
  template <class T>
  T* start(uint16_t type, uint16_t flags) {
    nlh_ = mnl_nlmsg_put_header(buf_.data());
    nlh_->nlmsg_type = type;
    nlh_->nlmsg_flags = NLM_F_REQUEST | flags;
    return static_cast<T*>(mnl_nlmsg_put_extra_header(nlh_, sizeof(T)));
  }
  nlmsghdr* msg() { return nlh_; }

  // Sends the message and hands every answer to `each` until the kernel is done.
  base::Status run(const std::function<void(const nlmsghdr*)>& each = nullptr);

 private:
  mnl_socket* sock_ = nullptr;
  unsigned portid_ = 0;
  unsigned seq_ = 0;
  std::vector<char> buf_;
  nlmsghdr* nlh_ = nullptr;
  base::Error openError_;
};

}  // namespace platform
