// What every socket of the service needs on both systems: socket addresses of our endpoints and,
// on Windows, Winsock started.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
// after winsock2.h
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include "platform/net/ip.h"

namespace platform {

// The address of `e` for a socket of the IPv6 family (an IPv4 endpoint mapped) or, with `v6Socket`
// false, of the IPv4 family; returns its length.
int toSockaddr(const Endpoint& e, bool v6Socket, sockaddr_storage& ss);
// Either family; an IPv4-mapped address comes back as IPv4.
Endpoint fromSockaddr(const sockaddr_storage& ss);

// Starts Winsock once per process; always true on Linux.
bool startSockets();

}  // namespace platform
