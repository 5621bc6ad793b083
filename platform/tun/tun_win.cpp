// Wintun, loaded from wintun.dll at run time through our own declarations of its documented API.
#include <windows.h>
// after windows.h
#include <iphlpapi.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "base/utf.h"
#include "platform/tun/tun.h"

namespace platform {
namespace {

using AdapterHandle = void*;
using SessionHandle = void*;

struct Wintun {
  AdapterHandle(WINAPI* createAdapter)(LPCWSTR name, LPCWSTR tunnelType, const GUID* guid);
  AdapterHandle(WINAPI* openAdapter)(LPCWSTR name);
  void(WINAPI* closeAdapter)(AdapterHandle);
  void(WINAPI* getAdapterLuid)(AdapterHandle, NET_LUID*);
  SessionHandle(WINAPI* startSession)(AdapterHandle, DWORD capacity);
  void(WINAPI* endSession)(SessionHandle);
  HANDLE(WINAPI* getReadWaitEvent)(SessionHandle);
  BYTE*(WINAPI* receivePacket)(SessionHandle, DWORD* size);
  void(WINAPI* releaseReceivePacket)(SessionHandle, const BYTE*);
  BYTE*(WINAPI* allocateSendPacket)(SessionHandle, DWORD size);
  void(WINAPI* sendPacket)(SessionHandle, const BYTE*);
};

// The library stays loaded for the life of the process once found.
base::Result<const Wintun*> loadWintun() {
  static std::mutex mu;
  static Wintun api;
  static bool loaded = false;
  std::lock_guard lock(mu);
  if (loaded) return &api;
  HMODULE dll = ::LoadLibraryExW(
      L"wintun.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!dll) return base::fail(base::wrap("wintun.dll", base::lastSystemError()));
  auto bind = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(
        reinterpret_cast<void*>(::GetProcAddress(dll, name)));
    return fn != nullptr;
  };
  bool ok = bind(api.createAdapter, "WintunCreateAdapter") &&
            bind(api.closeAdapter, "WintunCloseAdapter") &&
            bind(api.getAdapterLuid, "WintunGetAdapterLUID") &&
            bind(api.startSession, "WintunStartSession") &&
            bind(api.endSession, "WintunEndSession") &&
            bind(api.getReadWaitEvent, "WintunGetReadWaitEvent") &&
            bind(api.receivePacket, "WintunReceivePacket") &&
            bind(api.releaseReceivePacket, "WintunReleaseReceivePacket") &&
            bind(api.allocateSendPacket, "WintunAllocateSendPacket") &&
            bind(api.sendPacket, "WintunSendPacket") && bind(api.openAdapter, "WintunOpenAdapter");
  if (!ok) {
    ::FreeLibrary(dll);
    return base::fail("wintun.dll: нет нужных функций");
  }
  loaded = true;
  return &api;
}

class WintunAdapter final : public TunAdapter {
 public:
  WintunAdapter(const Wintun* api, AdapterHandle adapter, SessionHandle session, std::string name,
                int mtu)
      : api_(api), adapter_(adapter), session_(session), name_(std::move(name)), mtu_(mtu) {
    NET_LUID luid{};
    api_->getAdapterLuid(adapter_, &luid);
    luid_ = luid.Value;
  }
  ~WintunAdapter() override { close(); }

  Luid luid() const override { return luid_; }
  std::string name() const override { return name_; }
  int mtu() const override { return mtu_; }
  void close() override {
    std::lock_guard lock(mu_);
    if (session_) api_->endSession(session_);
    if (adapter_) api_->closeAdapter(adapter_);
    session_ = adapter_ = nullptr;
  }

  base::Result<size_t> read(std::span<const std::span<uint8_t>> bufs, std::span<size_t> sizes,
                            std::chrono::milliseconds wait) override {
    size_t n = 0;
    while (n < bufs.size()) {
      DWORD size = 0;
      BYTE* packet = api_->receivePacket(session_, &size);
      if (packet) {
        size_t len = std::min<size_t>(size, bufs[n].size());
        std::memcpy(bufs[n].data(), packet, len);
        api_->releaseReceivePacket(session_, packet);
        sizes[n++] = len;
        continue;
      }
      DWORD err = ::GetLastError();
      if (err != ERROR_NO_MORE_ITEMS)
        return base::fail(base::wrap("чтение из адаптера", base::systemError(err)));
      if (n > 0) break;
      if (::WaitForSingleObject(api_->getReadWaitEvent(session_),
                                static_cast<DWORD>(wait.count())) != WAIT_OBJECT_0)
        break;
      wait = std::chrono::milliseconds(0);
    }
    return n;
  }

  base::Status write(std::span<const uint8_t> packet) override {
    BYTE* out = api_->allocateSendPacket(session_, static_cast<DWORD>(packet.size()));
    if (!out) {
      DWORD err = ::GetLastError();
      // A full ring drops the packet, as a congested link would.
      if (err == ERROR_BUFFER_OVERFLOW) return {};
      return base::fail(base::wrap("запись в адаптер", base::systemError(err)));
    }
    std::memcpy(out, packet.data(), packet.size());
    api_->sendPacket(session_, out);
    return {};
  }

 private:
  const Wintun* api_;
  std::mutex mu_;
  AdapterHandle adapter_;
  SessionHandle session_;
  std::string name_;
  int mtu_;
  Luid luid_ = 0;
};

}  // namespace

base::Result<std::unique_ptr<TunAdapter>> openTun(std::string_view name,
                                                  const TunOptions& options) {
  int mtu = options.mtu > 0 ? options.mtu : kDefaultMtu;
  auto api = loadWintun();
  if (!api) return base::fail(api.error());
  std::wstring wide = base::toWide(name);
  AdapterHandle adapter = options.openExisting ? (*api)->openAdapter(wide.c_str()) : nullptr;
  if (!adapter) {
    GUID guid{};
    if (options.guid) std::memcpy(&guid, options.guid->data(), sizeof guid);
    adapter = (*api)->createAdapter(wide.c_str(), L"WireGuard", options.guid ? &guid : nullptr);
  }
  if (!adapter) return base::fail(base::lastSystemError());
  SessionHandle session = (*api)->startSession(adapter, kWintunRingCapacity);
  if (!session) {
    auto e = base::lastSystemError();
    (*api)->closeAdapter(adapter);
    return base::fail(e);
  }
  return std::make_unique<WintunAdapter>(*api, adapter, session, std::string(name), mtu);
}

}  // namespace platform
