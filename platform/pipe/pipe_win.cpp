// The service's channel on Windows: the named pipe \\.\pipe\veltrano, overlapped so that
// deadlines and a closable accept work.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/utf.h"
#include "platform/pipe/pipe.h"
#include "platform/pipe/pipe_common.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Owner LocalSystem, a protected DACL: full access for LocalSystem and Administrators, read and
// write for interactive users, nobody else.
constexpr wchar_t kServiceSddl[] = L"O:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGW;;;IU)";
// Size of both the outbound and the inbound buffer requested for every pipe instance in
// createInstance; a single read or write may still pass more or fewer bytes than this.
constexpr DWORD kBufferSize = 4096;

class Handle {
 public:
  // INVALID_HANDLE_VALUE is stored as nullptr, so a failed CreateFileW or CreateNamedPipeW and a
  // failed CreateEventW both test false. Declaring the move constructor leaves the type move-only,
  // and move assignment closes the handle it held before taking the other one.
  explicit Handle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    if (h_) CloseHandle(h_);
    h_ = std::exchange(o.h_, nullptr);
    return *this;
  }
  ~Handle() {
    if (h_) CloseHandle(h_);
  }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HANDLE h_;
};

// Frees memory the system hands back to be released with LocalFree, here the security descriptors
// from ConvertStringSecurityDescriptorToSecurityDescriptorW and GetSecurityInfo.
struct LocalDeleter {
  void operator()(void* p) const { LocalFree(p); }
};

// With no deadline the wait is INFINITE. Otherwise the time left is rounded up to whole
// milliseconds so the wait cannot end just before the deadline, then clamped: 2.3 ms left gives 3,
// a passed deadline gives 0 (an immediate poll), and a very distant one stays below INFINITE.
DWORD waitMillis(std::optional<Deadline> deadline) {
  if (!deadline) return INFINITE;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return static_cast<DWORD>(std::clamp<long long>(left, 0, INFINITE - 1));
}

// Waits for an overlapped operation started on `h`. When the deadline passes or `abort` is
// signalled first, the operation is cancelled and `interrupted` is the error.
base::Result<DWORD> finishIo(HANDLE h, OVERLAPPED& ov, BOOL started,
                             std::optional<Deadline> deadline, HANDLE abort,
                             const base::Error& interrupted) {
  // When the call already completed (started is TRUE), its event is signalled, so the wait below
  // returns at once. Only an error other than ERROR_IO_PENDING fails here.
  if (!started && GetLastError() != ERROR_IO_PENDING) return base::fail(base::lastSystemError());
  HANDLE events[2] = {ov.hEvent, abort};
  // Index 0 means the operation finished; the abort event, a timeout or WAIT_FAILED all take the
  // cancel path. Without an abort handle only the I/O event is waited on.
  DWORD w = WaitForMultipleObjects(abort ? 2 : 1, events, FALSE, waitMillis(deadline));
  DWORD n = 0;
  if (w != WAIT_OBJECT_0) {
    // After cancelling, GetOverlappedResult waits (TRUE) until the kernel is done with `ov` and
    // the buffer, so neither is still in use when this returns.
    CancelIoEx(h, &ov);
    // The operation may still have completed before the cancel took hold.
    if (GetOverlappedResult(h, &ov, &n, TRUE)) return n;
    return base::fail(interrupted);
  }
  if (!GetOverlappedResult(h, &ov, &n, FALSE)) return base::fail(base::lastSystemError());
  return n;
}

// Reuses one manual-reset event for consecutive operations. get() zeroes the structure and resets
// the event before each new operation, so a signal left from the previous one is not mistaken for
// completion. Only one operation at a time may use it.
class Overlapped {
 public:
  Overlapped() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) { ov_.hEvent = event_.get(); }
  OVERLAPPED& get() {
    ov_ = OVERLAPPED{};
    ov_.hEvent = event_.get();
    if (event_) ResetEvent(event_.get());
    return ov_;
  }
  bool valid() const { return static_cast<bool>(event_); }

 private:
  Handle event_;
  OVERLAPPED ov_{};
};

class NamedPipeConn final : public PipeConn {
 public:
  // If CreateEventW fails, cancelled_ is empty and every read and write fails with noHandle.
  explicit NamedPipeConn(Handle h)
      : h_(std::move(h)), cancelled_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  base::Result<size_t> read(std::span<char> buf) override {
    if (!h_ || !ov_.valid() || !cancelled_) return base::fail(noHandle());
    // After cancel() the event stays set, so this and every later read reports end of data rather
    // than an error.
    if (isCancelled()) return 0;
    OVERLAPPED& ov = ov_.get();
    // The size is capped at 2^30 so it fits a DWORD; a larger buffer just gets a shorter read.
    DWORD want = static_cast<DWORD>(std::min<size_t>(buf.size(), 1u << 30));
    BOOL ok = ReadFile(h_.get(), buf.data(), want, nullptr, &ov);
    // A broken or disconnected pipe means the peer is gone, and that is reported as 0, the end of
    // data.
    if (!ok && isEnd(GetLastError())) return 0;
    auto n = finishIo(h_.get(), ov, ok, deadline_, cancelled_.get(), pipeTimeout());
    // A wait ended by cancel() also reads as end of data; a passed deadline keeps its pipeTimeout
    // error.
    if (!n && (isEnd(n.error().code()) || isCancelled())) return 0;
    if (!n) return base::fail(n.error());
    return *n;
  }

  base::Status write(std::string_view data) override {
    if (!h_ || !ov_.valid() || !cancelled_) return base::fail(noHandle());
    // WriteFile may take fewer bytes than offered, so the loop repeats until all are written.
    // deadline_ is an absolute time, so it bounds the whole loop, not each round.
    while (!data.empty()) {
      if (isCancelled()) return base::fail(base::systemError(ERROR_OPERATION_ABORTED));
      OVERLAPPED& ov = ov_.get();
      DWORD want = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
      BOOL ok = WriteFile(h_.get(), data.data(), want, nullptr, &ov);
      auto n = finishIo(h_.get(), ov, ok, deadline_, cancelled_.get(), pipeTimeout());
      if (!n) return base::fail(n.error());
      data.remove_prefix(*n);
    }
    return {};
  }

  // An absolute time that stays in force for every later read and write until replaced; without
  // one they wait without limit.
  void setDeadline(Deadline deadline) override { deadline_ = deadline; }

  void cancel() override {
    if (cancelled_) SetEvent(cancelled_.get());
  }

  // 0 stands for "unknown": there is no handle or the query failed.
  uint32_t peerPid() override {
    ULONG pid = 0;
    if (!h_ || !GetNamedPipeClientProcessId(h_.get(), &pid)) return 0;
    return pid;
  }

  // Passes only when the pipe object's owner SID is LocalSystem or built-in Administrators; any
  // other owner, or none, gives notSystemOwned.
  base::Status serverIsSystem() override {
    if (!h_) return base::fail(noHandle());
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    DWORD err = GetSecurityInfo(h_.get(), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                nullptr, nullptr, nullptr, &sd);
    // `owner` points into `sd`, so the check below must happen while sdGuard still holds it; the
    // guard frees `sd` on every return.
    std::unique_ptr<void, LocalDeleter> sdGuard(sd);
    if (err != ERROR_SUCCESS) return base::fail(base::systemError(static_cast<int>(err)));
    if (owner && (IsWellKnownSid(owner, WinLocalSystemSid) ||
                  IsWellKnownSid(owner, WinBuiltinAdministratorsSid))) {
      return {};
    }
    return base::fail(notSystemOwned());
  }

 private:
  static bool isEnd(int code) {
    return code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED;
  }
  // Polls with a zero timeout; the event is manual-reset, so once set it stays set.
  bool isCancelled() const { return WaitForSingleObject(cancelled_.get(), 0) == WAIT_OBJECT_0; }

  Handle h_;
  Handle cancelled_;
  Overlapped ov_;
  std::optional<Deadline> deadline_;
};

// Keeps one instance created ahead in next_. accept() connects it, wraps it as a NamedPipeConn and
// at once prepares the next instance. sd_ is kept because each new instance needs the descriptor.
// closed_ is a manual-reset event that ends a pending ConnectNamedPipe and every later accept.
class NamedPipeListener final : public PipeListener {
 public:
  NamedPipeListener(std::wstring name, std::unique_ptr<void, LocalDeleter> sd, Handle first,
                    Handle closed)
      : name_(std::move(name)),
        sd_(std::move(sd)),
        next_(std::move(first)),
        closed_(std::move(closed)) {}

  // One instance always waits between accepts, so a client never finds the name missing.
  base::Result<std::unique_ptr<PipeConn>> accept() override {
    // Serialises accepts because next_ is shared. close() takes no lock, so it can interrupt an
    // accept that holds this mutex.
    std::lock_guard lock(acceptMutex_);
    Overlapped ov;
    if (!ov.valid()) return base::fail(base::lastSystemError());
    for (;;) {
      if (WaitForSingleObject(closed_.get(), 0) == WAIT_OBJECT_0) return base::fail(closedError());
      // next_ is empty when an earlier connected() could not create the next instance; one is made
      // here instead.
      Handle inst = std::move(next_);
      if (!inst) {
        auto created = createInstance(name_, sd_.get(), false);
        if (!created) return base::fail(created.error());
        inst = std::move(*created);
      }
      OVERLAPPED& o = ov.get();
      BOOL ok = ConnectNamedPipe(inst.get(), &o);
      // The client connected between creation and ConnectNamedPipe; no event will signal that, so
      // it is handled directly.
      if (!ok && GetLastError() == ERROR_PIPE_CONNECTED) return connected(std::move(inst));
      // No deadline: the wait ends only with a client or with close().
      auto done = finishIo(inst.get(), o, ok, std::nullopt, closed_.get(), closedError());
      if (done) return connected(std::move(inst));
      // A client that came and went before we looked: serve the next one on a fresh instance.
      if (done.error().code() == ERROR_NO_DATA) continue;
      return base::fail(done.error());
    }
  }

  // Only sets the event; the handles stay open until the listener is destroyed.
  void close() override { SetEvent(closed_.get()); }

  // With first set, FILE_FLAG_FIRST_PIPE_INSTANCE makes creation fail with ERROR_ACCESS_DENIED
  // when any instance of the name already exists, and that is reported as nameTaken. Later
  // instances join the existing name. The handle is not inheritable.
  static base::Result<Handle> createInstance(const std::wstring& name, PSECURITY_DESCRIPTOR sd,
                                             bool first) {
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
    if (first) openMode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
    Handle h(CreateNamedPipeW(name.c_str(), openMode,
                              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                              PIPE_UNLIMITED_INSTANCES, kBufferSize, kBufferSize, 0, &sa));
    if (h) return h;
    if (first && GetLastError() == ERROR_ACCESS_DENIED) return base::fail(nameTaken());
    return base::fail(base::lastSystemError());
  }

 private:
  static base::Error closedError() { return base::Error("канал службы закрыт"); }

  // Creating the next instance before returning keeps the name present for the next client.
  base::Result<std::unique_ptr<PipeConn>> connected(Handle inst) {
    // Failing to prepare the next instance now is retried by the next accept().
    if (auto next = createInstance(name_, sd_.get(), false)) next_ = std::move(*next);
    return std::make_unique<NamedPipeConn>(std::move(inst));
  }

  std::wstring name_;
  std::unique_ptr<void, LocalDeleter> sd_;
  std::mutex acceptMutex_;
  Handle next_;
  Handle closed_;
};

}  // namespace

// The fixed name the service uses; listenPipe and dialPipe accept any name.
std::string_view servicePipeName() {
  return R"(\\.\pipe\veltrano)";
}

// Parses kServiceSddl, creates the first instance with the first-instance check, then the close
// event. The listener takes ownership of the descriptor; on an early return the Handle and
// unique_ptr release what was made.
base::Result<std::unique_ptr<PipeListener>> listenPipe(std::string_view name) {
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kServiceSddl, SDDL_REVISION_1, &raw,
                                                            nullptr)) {
    return base::fail(base::lastSystemError());
  }
  std::unique_ptr<void, LocalDeleter> sd(raw);
  std::wstring wide = base::toWide(name);
  auto first = NamedPipeListener::createInstance(wide, sd.get(), true);
  if (!first) return base::fail(first.error());
  Handle closed(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!closed) return base::fail(base::lastSystemError());
  return std::make_unique<NamedPipeListener>(std::move(wide), std::move(sd), std::move(*first),
                                             std::move(closed));
}

// Retries only while every instance is busy (ERROR_PIPE_BUSY), every 10 ms, so a 5 s timeout
// allows about 500 attempts. Any other error, such as no server for the name, returns at once.
base::Result<std::unique_ptr<PipeConn>> dialPipe(std::string_view name,
                                                 std::chrono::milliseconds timeout) {
  const auto giveUp = Clock::now() + timeout;
  const std::wstring wide = base::toWide(name);
  for (;;) {
    // Anonymous impersonation level: the service can never act as the calling user.
    Handle h(CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS,
                         nullptr));
    if (h) return std::make_unique<NamedPipeConn>(std::move(h));
    DWORD err = GetLastError();
    if (err != ERROR_PIPE_BUSY) return base::fail(base::systemError(static_cast<int>(err)));
    // Checked after a failed attempt, so even a zero timeout gets one try.
    if (Clock::now() >= giveUp) return base::fail(pipeTimeout());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace platform
