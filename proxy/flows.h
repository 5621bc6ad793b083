// The threads of an instance's flows, and how the instance ends them all when it closes.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace proxy {

class Flows;

// What one flow's thread holds open; closing the instance calls every closer it registered.
class FlowScope {
 public:
  // Registers `closer` (it must be callable from another thread and own what it closes). False
  // when the instance is closing: the closer has then been called already.
  bool hold(std::function<void()> closer);

 private:
  friend class Flows;
  explicit FlowScope(Flows& flows) : flows_(flows) {}
  Flows& flows_;
  std::vector<std::function<void()>> closers_;  // under flows_.mu_
  std::atomic<bool> done_{false};
};

class Flows {
 public:
  Flows() = default;
  Flows(const Flows&) = delete;
  Flows& operator=(const Flows&) = delete;
  ~Flows() { closeAll(); }

  // Runs `body` on a thread of its own; nothing when closing.
  void start(std::function<void(FlowScope&)> body);
  // Calls every registered closer, then waits for every flow's thread. Later starts do nothing.
  void closeAll();

 private:
  friend class FlowScope;
  struct Entry {
    explicit Entry(Flows& flows) : scope(flows) {}
    FlowScope scope;
    std::jthread thread;
  };
  // Joins the threads of flows that ended; under mu_.
  void reap();

  std::mutex mu_;
  bool closing_ = false;
  std::list<Entry> entries_;
};

}  // namespace proxy
