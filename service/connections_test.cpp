#include "service/connections.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace service {
namespace {

// A client connection that sends nothing until it is cancelled; it then reads as closed.
class QuietConn final : public platform::PipeConn {
 public:
  base::Result<size_t> read(std::span<char>) override {
    std::unique_lock lock(m_);
    cv_.wait(lock, [this] { return cancelled_; });
    return 0;
  }
  base::Status write(std::string_view) override { return {}; }
  void setDeadline(platform::Deadline) override {}
  void cancel() override {
    std::lock_guard lock(m_);
    cancelled_ = true;
    cv_.notify_all();
  }
  uint32_t peerPid() override { return 0; }
  base::Status serverIsSystem() override { return {}; }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool cancelled_ = false;
};

// What the tasks of one test did: who was cut off and who got to answer.
struct Board {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> closed;
  int answering = 0;
  bool release = false;

  // A task that waits for its request (a read), or, for a talker, answers until released.
  Connections::Work work(std::string name, bool talker) {
    return [this, name, talker](platform::PipeConn& conn, const std::function<void()>& answering) {
      if (talker) {
        answering();
        std::unique_lock lock(m);
        ++this->answering;
        cv.notify_all();
        cv.wait(lock, [this] { return release; });
        return;
      }
      char byte;
      (void)conn.read(std::span(&byte, 1));
      std::lock_guard lock(m);
      closed.push_back(name);
      cv.notify_all();
    };
  }
  void waitAnswering(int n) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return answering == n; });
  }
  void waitClosed(size_t n) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return closed.size() == n; });
  }
  void releaseAll() {
    std::lock_guard lock(m);
    release = true;
    cv.notify_all();
  }
};

TEST(Connections, BeyondTheCapTheOldestQuietOneMakesRoomOrTheNewOneIsRefused) {
  Board board;
  {
    Connections open(3);
    EXPECT_TRUE(open.start(std::make_unique<QuietConn>(), board.work("quiet 1", false)));
    EXPECT_TRUE(open.start(std::make_unique<QuietConn>(), board.work("talker 1", true)));
    board.waitAnswering(1);
    EXPECT_TRUE(open.start(std::make_unique<QuietConn>(), board.work("quiet 2", false)));

    EXPECT_TRUE(open.start(std::make_unique<QuietConn>(), board.work("talker 2", true)));
    board.waitClosed(1);
    EXPECT_EQ(board.closed, std::vector<std::string>{"quiet 1"});
    board.waitAnswering(2);
    EXPECT_TRUE(open.start(std::make_unique<QuietConn>(), board.work("talker 3", true)));
    board.waitClosed(2);
    EXPECT_EQ(board.closed.back(), "quiet 2");
    board.waitAnswering(3);

    // every open connection is being answered: the next is closed at once, its work never runs
    EXPECT_FALSE(open.start(std::make_unique<QuietConn>(), board.work("late", false)));
    board.releaseAll();
  }
  EXPECT_EQ(board.closed, (std::vector<std::string>{"quiet 1", "quiet 2"}));
  EXPECT_EQ(board.answering, 3);

  {
    Connections open;
    EXPECT_TRUE(open.start(std::make_unique<QuietConn>(), board.work("quiet 3", false)));
  }
  // going away cut the quiet one off and waited for its task
  EXPECT_EQ(board.closed.back(), "quiet 3");
}

}  // namespace
}  // namespace service
