#include "service/connections.h"

#include <algorithm>

namespace service {

Connections::Connections(size_t cap) : cap_(cap) {}

Connections::~Connections() {
  for (Task& t : tasks_)
    if (!t.answering->load()) t.conn->cancel();
  tasks_.clear();  // joins
}

bool Connections::room() {
  std::erase_if(tasks_, [](const Task& t) { return t.done->load(); });
  auto open = [](const Task& t) { return !t.pushedOut; };
  if (static_cast<size_t>(std::count_if(tasks_.begin(), tasks_.end(), open)) < cap_) return true;
  auto idle = std::find_if(tasks_.begin(), tasks_.end(),
                           [&](const Task& t) { return open(t) && !t.answering->load(); });
  if (idle == tasks_.end()) return false;
  // Its task ends at once and is cleared with the finished ones.
  idle->conn->cancel();
  idle->pushedOut = true;
  return true;
}

bool Connections::start(std::unique_ptr<platform::PipeConn> conn, Work work) {
  if (!room()) return false;
  Task& t = tasks_.emplace_back();
  t.conn = std::move(conn);
  t.thread =
      std::jthread([conn = t.conn, answering = t.answering, done = t.done, work = std::move(work)] {
        work(*conn, [&answering] { answering->store(true); });
        done->store(true);
      });
  return true;
}

}  // namespace service
