// The installer's download against a loopback server whose answers the test writes by hand.
#include "service/self_update_download.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/http/test_server.h"

namespace service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::http::testing::TestServer;

// SHA-256 of "abcdefghij".
constexpr char kHash[] = "72399361da6a7754fec986dca5b7cbaf1c810a28ded4abaf56b2106d06cb78b0";

// Gives each test a fresh, empty folder under the system temp directory and removes it when the
// test ends.
struct Folder {
  fs::path path = fs::temp_directory_path() / "self_update_download_test";
  Folder() {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Folder() { fs::remove_all(path); }
};

TEST(Download, StopsAsSoonAsMoreThanTheDeclaredSizeArrives) {
  // The body never ends: only the excess check can end the download.
  TestServer server([](const std::string&, base::Stream& conn) {
    // Sends 11 body bytes against a declared length of 10, then keeps the connection open by
    // reading until the client closes it.
    TestServer::write(conn, "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\nabcdefghijk");
    uint8_t b[64];
    while (auto n = conn.read(b))
      if (*n == 0) break;
  });
  Folder folder;
  std::vector<std::string> progress;
  auto got =
      download({.size = 10, .sha256 = kHash, .url = server.base() + "/app/setup.exe"},
               folder.path / "setup.exe", [&](const std::string& s) { progress.push_back(s); }, {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "файл обновления больше заявленного");
  EXPECT_TRUE(progress.empty());  // the one piece already held the excess
}

TEST(Download, WritesAndChecksTheFileAndReportsTheFraction) {
  TestServer server([](const std::string&, base::Stream& conn) {
    TestServer::write(conn, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcde");
    // The pause makes the two halves arrive as separate pieces, which gives exactly the progress
    // texts 0.50 and 1.00.
    std::this_thread::sleep_for(50ms);
    TestServer::write(conn, "fghij");
  });
  Folder folder;
  std::vector<std::string> progress;
  auto got =
      download({.size = 10, .sha256 = kHash, .url = server.base() + "/app/setup.exe"},
               folder.path / "setup.exe", [&](const std::string& s) { progress.push_back(s); }, {});
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(progress, (std::vector<std::string>{"get 0.50", "get 1.00"}));
  std::ifstream in(folder.path / "setup.exe", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "abcdefghij");
}

TEST(Download, AFileThatCannotBeMadeFailsWithTheSystemsText) {
  TestServer server([](const std::string&, base::Stream& conn) {
    TestServer::write(conn, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcdefghij");
  });
  Folder folder;
  auto got = download({.size = 10, .sha256 = kHash, .url = server.base() + "/app/setup.exe"},
                      folder.path / "missing" / "setup.exe", [](const std::string&) {}, {});
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().code(), 0);
  EXPECT_FALSE(got.error().text().empty());
}

}  // namespace
}  // namespace service
