/*
 * Windows test helper that creates a named pipe on the service's name. Its security descriptor
 * makes the calling user the owner and lets everyone connect. A worker thread serves one instance
 * at a time: it waits for a client, reads until the client stops, queues the byte count under m_
 * and creates the next instance. nextClientBytes takes counts from that queue with a timed wait.
 * The destructor requests a stop, connects once itself to release the waiting thread, joins the
 * thread and frees the descriptor.
 */
#include <windows.h>

#include <sddl.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "base/utf.h"
#include "platform/pipe/foreign_listener.h"
#include "platform/pipe/pipe.h"

namespace platform {
namespace {

// The calling user's SID as text, e.g. S-1-5-21-...-1000.
base::Result<std::wstring> currentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return base::fail(base::lastSystemError());
  }
  // The aligned buffer holds TOKEN_USER together with the SID it points to. If the buffer is too
  // small, GetTokenInformation fails.
  alignas(TOKEN_USER) char buf[256];
  DWORD len = 0;
  BOOL ok = GetTokenInformation(token, TokenUser, buf, sizeof buf, &len);
  // The token is closed before ok is checked, so the failure path leaks no handle.
  CloseHandle(token);
  if (!ok) return base::fail(base::lastSystemError());
  wchar_t* text = nullptr;
  // The SID points into buf, so it is converted while buf is still in scope. The resulting string
  // is released with LocalFree.
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid, &text)) {
    return base::fail(base::lastSystemError());
  }
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

class UserPipeListener final : public ForeignListener {
 public:
  explicit UserPipeListener(PSECURITY_DESCRIPTOR sd) : sd_(sd) {
    // The first instance exists before the constructor returns, so a client finds the name.
    HANDLE first = createInstance();
    // The thread takes ownership of the first instance and closes it, or its successors, itself.
    thread_ = std::jthread([this, first](std::stop_token stop) { run(stop, first); });
  }
  ~UserPipeListener() override {
    // The stop is requested before the self-connection, so the thread, after serving that
    // connection, creates no new instance and leaves its loop.
    thread_.request_stop();
    // Unblocks a ConnectNamedPipe that waits for a client.
    HANDLE h = CreateFileW(base::toWide(servicePipeName()).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    thread_.join();
    LocalFree(sd_);
  }

  base::Result<size_t> nextClientBytes(std::chrono::milliseconds wait) override {
    std::unique_lock lock(m_);
    // The predicate guards against spurious wake-ups. If the queue is still empty at the time
    // limit, the call fails.
    if (!cv_.wait_for(lock, wait, [this] { return !counts_.empty(); })) {
      return base::fail("посторонний слушатель не ответил");
    }
    size_t n = counts_.front();
    counts_.pop_front();
    return n;
  }

 private:
  HANDLE createInstance() {
    SECURITY_ATTRIBUTES sa{sizeof sa, sd_, FALSE};
    return CreateNamedPipeW(base::toWide(servicePipeName()).c_str(), PIPE_ACCESS_DUPLEX,
                            PIPE_TYPE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0,
                            &sa);
  }

  void run(std::stop_token stop, HANDLE p) {
    while (!stop.stop_requested()) {
      if (p == INVALID_HANDLE_VALUE) return;
      // A client that has come and gone already (ERROR_NO_DATA) still counts, with what it left.
      if (ConnectNamedPipe(p, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED ||
          GetLastError() == ERROR_NO_DATA) {
        // ReadFile fails once the client closes its end, which ends the loop with the total read
        // so far.
        size_t total = 0;
        char buf[4096];
        DWORD n = 0;
        while (ReadFile(p, buf, sizeof buf, &n, nullptr) && n > 0) total += n;
        std::lock_guard lock(m_);
        counts_.push_back(total);
        cv_.notify_all();
      }
      CloseHandle(p);
      // No new instance is created after a stop, so the destructor's self-connection is the last
      // one served.
      p = stop.stop_requested() ? INVALID_HANDLE_VALUE : createInstance();
    }
    if (p != INVALID_HANDLE_VALUE) CloseHandle(p);
  }

  PSECURITY_DESCRIPTOR sd_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<size_t> counts_;
  std::jthread thread_;
};

}  // namespace

base::Result<std::unique_ptr<ForeignListener>> startForeignListener() {
  auto sid = currentUserSid();
  if (!sid) return base::fail(sid.error());
  // In SDDL, O: sets the owner to the user's SID, and the DACL holds one ACE granting generic all
  // access (GA) to everyone (WD).
  std::wstring sddl = L"O:" + *sid + L"D:(A;;GA;;;WD)";
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                            nullptr)) {
    return base::fail(base::lastSystemError());
  }
  // The listener owns sd from here on and frees it with LocalFree in its destructor.
  return std::make_unique<UserPipeListener>(sd);
}

}  // namespace platform
