#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "platform/pipe/pipe.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

uint32_t ownPid() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<uint32_t>(getpid());
#endif
}

// A name of this test process alone, so these tests need neither root nor the service's name.
std::string testName() {
#ifdef _WIN32
  return R"(\\.\pipe\veltrano-test-)" + std::to_string(ownPid());
#else
  return "/tmp/veltrano-test-" + std::to_string(ownPid()) + ".sock";
#endif
}

TEST(Pipe, CarriesBytesBothWaysAndKnowsThePeer) {
  auto listener = listenPipe(testName());
  ASSERT_TRUE(listener) << listener.error().text();
  auto accepted = std::async(std::launch::async, [&] { return (*listener)->accept(); });
  auto client = dialPipe(testName(), 5s);
  ASSERT_TRUE(client) << client.error().text();
  auto server = accepted.get();
  ASSERT_TRUE(server) << server.error().text();

  (*client)->setDeadline(Clock::now() + 5s);
  (*server)->setDeadline(Clock::now() + 5s);
  std::string big(200'000, 'x');  // larger than any socket or pipe buffer
  auto writer = std::async(std::launch::async, [&] { return (*client)->write(big); });
  std::string got;
  char buf[4096];
  while (got.size() < big.size()) {
    auto n = (*server)->read(buf);
    ASSERT_TRUE(n && *n > 0);
    got.append(buf, *n);
  }
  ASSERT_TRUE(writer.get());
  EXPECT_EQ(got, big);
  EXPECT_EQ((*server)->peerPid(), ownPid());

  client->reset();  // the server reads the end of data
  auto n = (*server)->read(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
}

TEST(Pipe, ReadEndsWithTimeOutAtTheDeadline) {
  auto listener = listenPipe(testName());
  ASSERT_TRUE(listener);
  auto client = dialPipe(testName(), 5s);
  ASSERT_TRUE(client);
  (*client)->setDeadline(Clock::now() + 50ms);
  char buf[8];
  auto n = (*client)->read(buf);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().code(), base::kErrTimeout);
}

TEST(Pipe, CloseMakesAPendingAndEveryLaterAcceptFail) {
  auto listener = listenPipe(testName());
  ASSERT_TRUE(listener);
  auto pending = std::async(std::launch::async, [&] { return (*listener)->accept(); });
  std::this_thread::sleep_for(20ms);
  (*listener)->close();
  EXPECT_FALSE(pending.get());
  EXPECT_FALSE((*listener)->accept());
}

TEST(Pipe, DialingANameNobodyServesIsFileNotFound) {
  auto conn = dialPipe(testName(), 5s);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().code(), base::kErrFileNotFound);
}

TEST(Pipe, ServersOwnPipeIsSystemOwned) {
  auto listener = listenPipe(testName());
  ASSERT_TRUE(listener);
  auto client = dialPipe(testName(), 5s);
  ASSERT_TRUE(client);
  auto owner = (*client)->serverIsSystem();
  // The test runs as root (Linux) or as Wine's administrator with the service's descriptor.
  EXPECT_TRUE(owner) << owner.error().text();
}

#ifndef _WIN32
// Wine does not enforce the first-instance rule, so these run on Linux only.
TEST(Pipe, SecondListenerOnALiveNameIsRefused) {
  auto first = listenPipe(testName());
  ASSERT_TRUE(first);
  auto second = listenPipe(testName());
  EXPECT_FALSE(second);
  // The first still serves.
  auto client = dialPipe(testName(), 5s);
  EXPECT_TRUE(client);
}

TEST(Pipe, StaleSocketFileMeansNobodyListensAndIsReplaced) {
  std::string name = testName();
  {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    name.copy(addr.sun_path, sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);  // the file stays behind, as after a crash
  }
  auto conn = dialPipe(name, 5s);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().code(), base::kErrFileNotFound);

  {
    auto listener = listenPipe(name);
    ASSERT_TRUE(listener) << listener.error().text();
    EXPECT_TRUE(dialPipe(name, 5s));
  }
  EXPECT_NE(access(name.c_str(), F_OK), 0);  // a listener takes its socket file with it
}
#endif

}  // namespace
}  // namespace platform
