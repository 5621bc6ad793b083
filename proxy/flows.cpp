#include "proxy/flows.h"

#include "base/log.h"

namespace proxy {

bool FlowScope::hold(std::function<void()> closer) {
  {
    std::lock_guard lock(flows_.mu_);
    if (!flows_.closing_) {
      closers_.push_back(std::move(closer));
      return true;
    }
  }
  closer();
  return false;
}

void Flows::start(std::function<void(FlowScope&)> body) {
  std::lock_guard lock(mu_);
  if (closing_) return;
  reap();
  Entry& entry = entries_.emplace_back(*this);
  entry.thread = std::jthread([&scope = entry.scope, body = std::move(body)] {
    try {
      body(scope);
    } catch (...) {
      base::logException("поток соединения");
    }
    scope.done_ = true;
  });
}

void Flows::reap() {
  // A finished thread's join returns at once; its closers go with it, and so does what they own.
  entries_.remove_if([](const Entry& e) { return e.scope.done_.load(); });
}

void Flows::closeAll() {
  std::list<Entry> ending;
  {
    std::lock_guard lock(mu_);
    closing_ = true;
    for (Entry& e : entries_)
      for (auto& close : e.scope.closers_) close();
    ending.splice(ending.end(), entries_);
  }
  ending.clear();  // joins every thread: each one's streams are closed, so each ends soon
}

}  // namespace proxy
