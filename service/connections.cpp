/*
 * Runs each accepted pipe connection's work on a jthread of its own and keeps the tasks in a list,
 * so the cap can be enforced. Each task shares its answering and done flags with its thread. It
 * holds only a weak pointer to the connection the thread owns, so cancelling reaches a connection
 * only while the task still holds it. start calls room first, which drops finished tasks and, at
 * the cap, cancels the oldest task not yet answering.
 */
#include "service/connections.h"

#include <algorithm>

namespace service {

Connections::Connections(size_t cap) : cap_(cap) {}

namespace {

void cancel(const std::weak_ptr<platform::PipeConn>& conn) {
  if (auto open = conn.lock()) open->cancel();
}

}  // namespace

Connections::~Connections() {
  // Tasks already answering are left to finish; the clear then waits for them.
  for (Task& t : tasks_)
    if (!t.answering->load()) cancel(t.conn);
  // Destroying each jthread requests stop and joins it.
  tasks_.clear();  // joins
}

bool Connections::room() {
  // Finished tasks set done as their last step, so joining them here returns promptly.
  std::erase_if(tasks_, [](const Task& t) { return t.done->load(); });
  auto open = [](const Task& t) { return !t.pushedOut; };
  // Pushed-out tasks stay in the list until their thread ends but do not count: with cap 3 and one
  // idle task among three, that one is cancelled and the new task makes three again.
  if (static_cast<size_t>(std::count_if(tasks_.begin(), tasks_.end(), open)) < cap_) return true;
  auto idle = std::find_if(tasks_.begin(), tasks_.end(),
                           [&](const Task& t) { return open(t) && !t.answering->load(); });
  if (idle == tasks_.end()) return false;
  // Its task ends at once and is cleared with the finished ones.
  cancel(idle->conn);
  idle->pushedOut = true;
  return true;
}

bool Connections::start(std::unique_ptr<platform::PipeConn> conn, Work work) {
  if (!room()) return false;
  Task& t = tasks_.emplace_back();
  // The thread takes the only owning pointer; the Task keeps a weak one for cancelling.
  std::shared_ptr<platform::PipeConn> owned = std::move(conn);
  t.conn = owned;
  t.thread = std::jthread([conn = std::move(owned), answering = t.answering, done = t.done,
                           work = std::move(work)]() mutable {
    // Once the work reports answering, neither room nor the destructor cancels this connection.
    work(*conn, [&answering] { answering->store(true); });
    // Released before done is set, so a task counted as finished has already closed its
    // connection.
    conn.reset();
    done->store(true);
  });
  return true;
}

}  // namespace service
