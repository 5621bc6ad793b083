/*
 * Checks an update server started on an ephemeral loopback port with a 300000-byte generated
 * installer. One test reads the JSON description at /app/latest.json and checks that amend()
 * overrides its fields. The other downloads the installer whole and by byte range, then runs
 * one-shot faults set with setFault(). Each test gets a fresh server from SetUp, so faults and
 * recorded ranges never carry over between tests.
 */
#include "lab/update_server/update_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

namespace lab {
namespace {

class UpdateServerTest : public testing::Test {
 protected:
  void SetUp() override {
    // A byte pattern that repeats every 251 bytes, so a range served from the wrong offset fails
    // the comparison. For example, byte 3 is 21 and byte 36 is 252 % 251 = 1.
    for (int i = 0; i < 300000; ++i) installer_ += static_cast<char>(i * 7 % 251);
    // Port 0 in the listen address; the tests always read the real port back through port() rather
    // than assuming one.
    auto started = UpdateServer::start("127.0.0.1:0", installer_, "1.2.0", 10030);
    ASSERT_TRUE(started) << started.error().text();
    server_ = std::move(*started);
  }
  // A new client per request, so no connection state is shared between fault cases. An empty
  // `range` sends no Range header at all.
  httplib::Result get(const std::string& range = "") {
    httplib::Client client("127.0.0.1", server_->port());
    httplib::Headers headers;
    if (!range.empty()) headers.emplace("Range", range);
    return client.Get("/app/veltrano-setup.exe", headers);
  }

  std::string installer_;
  std::unique_ptr<UpdateServer> server_;
};

TEST_F(UpdateServerTest, DescribesTheInstallerItServes) {
  httplib::Client client("127.0.0.1", server_->port());
  auto res = client.Get("/app/latest.json");
  ASSERT_TRUE(res);
  Json entry = Json::parse(res->body)["windows"];
  EXPECT_EQ(entry["build"], 10030);
  EXPECT_EQ(entry["size"], installer_.size());
  // Only the length is checked: 64 characters is a hex SHA-256 digest.
  EXPECT_EQ(entry["sha256"].get<std::string>().size(), 64u);
  EXPECT_EQ(entry["url"],
            "http://127.0.0.1:" + std::to_string(server_->port()) + "/app/veltrano-setup.exe");

  // The amended values replace the served ones, even a digest that cannot match the file.
  server_->amend({{"pct", 38}, {"sha256", "AB"}});
  entry = Json::parse(client.Get("/app/latest.json")->body)["windows"];
  EXPECT_EQ(entry["pct"], 38);
  EXPECT_EQ(entry["sha256"], "AB");
}

TEST_F(UpdateServerTest, ResumesByRangeAndPlaysDownloadFaults) {
  auto whole = get();
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, installer_);

  // The end lies far past the file. The expected Content-Range shows it clamped to the last byte,
  // 299999, with the body running from 100000 to the end.
  auto piece = get("bytes=100000-4294967295");
  ASSERT_TRUE(piece);
  EXPECT_EQ(piece->status, 206);
  EXPECT_EQ(piece->body, installer_.substr(100000));
  EXPECT_EQ(piece->get_header_value("Content-Range"), "bytes 100000-299999/300000");

  // With times = 1 the Range header is ignored for exactly one request, which gets a full 200
  // response.
  server_->setFault({.kind = "norange", .times = 1});
  auto ignored = get("bytes=100000-199999");
  EXPECT_EQ(ignored->status, 200);
  EXPECT_EQ(ignored->body.size(), installer_.size());

  server_->setFault({.kind = "cut", .times = 1});
  auto cut = get();
  // A cut download may surface as a failed request or as a short body; either passes.
  EXPECT_TRUE(!cut || cut->body.size() < installer_.size());

  server_->setFault({.kind = "slow", .times = 1});
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(get()->body, installer_);
  // The slow fault still delivers every byte, only taking longer than 200 ms.
  EXPECT_GT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));

  // after = 1 lets one request through before the single 503, and the following request is normal
  // again.
  server_->setFault({.kind = "status", .status = 503, .times = 1, .after = 1});
  EXPECT_EQ(get()->status, 200);  // served right before the fault starts
  EXPECT_EQ(get()->status, 503);
  EXPECT_EQ(get()->status, 200);  // faults run out
  // One entry per installer request in order. Entry 1 is the second request's header, since the
  // first download sent none.
  EXPECT_EQ(server_->ranges()[1], "bytes=100000-4294967295");
}

}  // namespace
}  // namespace lab
