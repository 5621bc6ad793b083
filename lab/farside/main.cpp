// farside: what the lab's far side answers through a tunnel — a web server (204 on
// /generate_204 for the liveness probe, a small page elsewhere) and a name server for the lab's
// names. One log line per request. Serves until SIGINT or SIGTERM.
//   farside --http HOST:PORT --dns HOST:PORT [--name NAME=IPV4]...
#include <arpa/inet.h>
#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "lab/farside/dns.h"

namespace {

bool splitHostPort(const std::string& text, std::string& host, int& port) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  host = text.substr(0, colon);
  port = std::atoi(text.c_str() + colon + 1);
  return port > 0 && port < 65536;
}

// Answers DNS questions on `fd` until `stop`.
void serveDns(int fd, const lab::Names& names, const std::atomic<bool>& stop) {
  // A datagram larger than this buffer is cut to its size by recvfrom.
  uint8_t buf[1500];
  while (!stop) {
    pollfd p{fd, POLLIN, 0};
    // The 200 ms timeout bounds how long the loop takes to notice stop; timeouts and poll errors
    // just loop again.
    if (::poll(&p, 1, 200) <= 0) continue;
    sockaddr_storage from;
    socklen_t fromLen = sizeof from;
    ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n <= 0) continue;
    auto answer = lab::dnsAnswer({buf, static_cast<size_t>(n)}, names);
    std::printf("dns query len=%zd answered=%d\n", n, answer ? 1 : 0);
    std::fflush(stdout);
    // Packets dnsAnswer refuses get no reply at all, though the log line above still records them.
    if (answer)
      ::sendto(fd, answer->data(), answer->size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string http, dns;
  lab::Names names;
  // Arguments come in flag-value pairs; an unknown flag is skipped together with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i], value = argv[i + 1];
    if (arg == "--http") {
      http = value;
    } else if (arg == "--dns") {
      dns = value;
    } else if (arg == "--name") {
      size_t eq = value.find('=');
      std::array<uint8_t, 4> addr;
      if (eq == std::string::npos || ::inet_pton(AF_INET, value.c_str() + eq + 1, addr.data()) != 1)
        return std::fprintf(stderr, "--name: нужно ИМЯ=IPv4\n"), 2;
      // The name is stored as given, while dnsAnswer lower-cases the asked name, so only names
      // given in lower case can match.
      names[value.substr(0, eq)] = addr;
    }
  }
  std::string httpHost, dnsHost;
  int httpPort = 0, dnsPort = 0;
  // An even argc means an odd number of arguments after the program name, that is, a flag without
  // its value.
  if (argc % 2 == 0 || !splitHostPort(http, httpHost, httpPort) ||
      !splitHostPort(dns, dnsHost, dnsPort)) {
    std::fprintf(stderr,
                 "использование: farside --http HOST:PORT --dns HOST:PORT [--name ИМЯ=IPv4]...\n");
    return 2;
  }

  // The DNS socket is bound before any thread starts, so a taken port ends the program with status
  // 1.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(dnsPort));
  if (fd < 0 || ::inet_pton(AF_INET, dnsHost.c_str(), &at.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
    return std::fprintf(stderr, "порт DNS %s не занять\n", dns.c_str()), 1;

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocking SIGINT and SIGTERM before the threads start makes them inherit the mask, so the
  // signals stay pending for sigwait in main.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  httplib::Server server;
  // Registered before the catch-all so this path reaches its own handler; httplib tries handlers
  // in registration order.
  server.Get("/generate_204", [](const httplib::Request&, httplib::Response& res) {
    res.status = 204;
    std::printf("http GET /generate_204 204\n");
    std::fflush(stdout);
  });
  // The pattern matches every other path, which gets a 200 with a fixed page.
  server.Get("/.*", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("<!doctype html><title>lab</title><p>veltrano lab far side</p>\n", "text/html");
    std::printf("http GET %s 200\n", req.path.c_str());
    std::fflush(stdout);
  });
  if (!server.bind_to_port(httpHost, httpPort))
    return std::fprintf(stderr, "порт HTTP %s не занять\n", http.c_str()), 1;

  std::atomic<bool> stop{false};
  std::thread dnsThread(serveDns, fd, std::cref(names), std::cref(stop));
  // The server was already bound above, so listen_after_bind only serves.
  std::thread httpThread([&] { server.listen_after_bind(); });
  std::printf("farside: http %s, dns %s\n", http.c_str(), dns.c_str());
  std::fflush(stdout);
  int sig = 0;
  // On a signal: the flag ends the DNS loop within one poll timeout, stop() makes listen return,
  // and both threads are joined before the socket closes.
  sigwait(&signals, &sig);
  stop = true;
  server.stop();
  httpThread.join();
  dnsThread.join();
  ::close(fd);
  return 0;
}
