#include "platform/net/dyn_win.h"
// these need windows.h from the header above
#include <fwpmu.h>
#include <sddl.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/firewall/firewall.h"

namespace platform {
namespace {

// Not in MinGW's headers; values from the filtering platform's documentation.
constexpr GUID kLayerConnectV4 = {
    0xc38d57d1, 0x05a7, 0x4c33, {0x90, 0x4f, 0x7f, 0xbc, 0xee, 0xe6, 0x0e, 0x82}};
constexpr GUID kLayerConnectV6 = {
    0x4a72393b, 0x319f, 0x44bc, {0x84, 0xc3, 0xba, 0x54, 0xdc, 0xb3, 0xb6, 0xb4}};
constexpr GUID kLayerAcceptV4 = {
    0xe1cd9fe7, 0xf4b5, 0x4273, {0x96, 0xc0, 0x59, 0x2e, 0x48, 0x7b, 0x86, 0x50}};
constexpr GUID kLayerAcceptV6 = {
    0xa3b42c97, 0x9f04, 0x4672, {0xb8, 0x7e, 0xce, 0xe9, 0xc4, 0x83, 0x25, 0x7f}};
constexpr GUID kCondAppId = {
    0xd78e1e87, 0x8644, 0x4ea5, {0x94, 0x37, 0xd8, 0x09, 0xec, 0xef, 0xc9, 0x71}};
constexpr GUID kCondUserId = {
    0xaf043a0a, 0xb34d, 0x4f86, {0x97, 0x9c, 0xc9, 0x03, 0x71, 0xaf, 0x6e, 0x66}};
constexpr GUID kCondRemoteAddr = {
    0xb235ae9a, 0x1d64, 0x49b8, {0xa4, 0x4c, 0x5f, 0xf3, 0xd9, 0x09, 0x50, 0x45}};
constexpr GUID kCondRemotePort = {
    0xc35a604d, 0xd22b, 0x4e1a, {0x91, 0xb4, 0x68, 0xf6, 0x74, 0xee, 0x67, 0x4b}};
constexpr GUID kCondLocalPort = {
    0x0c1ba1af, 0x5765, 0x453f, {0xaf, 0x22, 0xa8, 0xf7, 0x91, 0xac, 0x77, 0x5b}};
constexpr GUID kCondProtocol = {
    0x3971ef2b, 0x623e, 0x4f9a, {0x8c, 0xb1, 0x6e, 0x79, 0xb8, 0x06, 0xb9, 0xa7}};
constexpr GUID kCondLocalInterface = {
    0x4cd62a49, 0x59c3, 0x4969, {0xb7, 0xf3, 0xbd, 0xa5, 0xd3, 0x28, 0x90, 0xa4}};
constexpr GUID kCondFlags = {
    0x632ce23b, 0x5167, 0x435c, {0x86, 0xd7, 0xe9, 0x03, 0x68, 0x4a, 0xa8, 0x0c}};
constexpr UINT32 kSessionDynamic = 0x1;
constexpr UINT32 kFlagIsLoopback = 0x1;
constexpr const wchar_t* kFwp = L"fwpuclnt.dll";

FWPM_FILTER_CONDITION0 cond(const GUID& field, FWP_MATCH_TYPE match, FWP_CONDITION_VALUE0 v) {
  FWPM_FILTER_CONDITION0 c{};
  c.fieldKey = field;
  c.matchType = match;
  c.conditionValue = v;
  return c;
}
// A condition value: the type tag and the member of the value's union that goes with it.
template <FWP_DATA_TYPE Type, auto Member, class T>
FWP_CONDITION_VALUE0 value(T x) {
  FWP_CONDITION_VALUE0 v{};
  v.type = Type;
  v.*Member = x;
  return v;
}
constexpr auto u8 = value<FWP_UINT8, &FWP_CONDITION_VALUE0::uint8, UINT8>;
constexpr auto u16 = value<FWP_UINT16, &FWP_CONDITION_VALUE0::uint16, UINT16>;
constexpr auto u32 = value<FWP_UINT32, &FWP_CONDITION_VALUE0::uint32, UINT32>;

class WfpFirewall final : public Firewall {
 public:
  ~WfpFirewall() override { disable(); }

  base::Status enable(Luid tunnel, const std::vector<Addr>& dns) override {
    std::lock_guard lock(mu_);
    if (engine_) return base::fail("фильтр уже включён");
    FWPM_SESSION0 session{};
    session.flags = kSessionDynamic;  // every rule goes when the session (or the process) ends
    HANDLE engine = nullptr;
    auto st = dyn::call<DWORD WINAPI(const wchar_t*, UINT32, SEC_WINNT_AUTH_IDENTITY_W*,
                                     const FWPM_SESSION0*, HANDLE*)>(
        kFwp, "FwpmEngineOpen0", nullptr, RPC_C_AUTHN_DEFAULT, nullptr, &session, &engine);
    if (!st) return st;
    engine_ = engine;
    luid_ = tunnel;
    st = install(dns);
    if (!st) closeLocked();
    return st;
  }

  void disable() override {
    std::lock_guard lock(mu_);
    closeLocked();
  }

 private:
  void closeLocked() {
    if (!engine_) return;
    (void)dyn::call<DWORD WINAPI(HANDLE)>(kFwp, "FwpmEngineClose0", engine_);
    engine_ = nullptr;
  }

  base::Status install(const std::vector<Addr>& dns) {
    if (auto st =
            dyn::call<DWORD WINAPI(HANDLE, UINT32)>(kFwp, "FwpmTransactionBegin0", engine_, 0u);
        !st)
      return st;
    auto st = rules(dns);
    if (st) st = dyn::call<DWORD WINAPI(HANDLE)>(kFwp, "FwpmTransactionCommit0", engine_);
    if (!st) (void)dyn::call<DWORD WINAPI(HANDLE)>(kFwp, "FwpmTransactionAbort0", engine_);
    return st;
  }

  base::Status add(const GUID& layer, UINT8 weight, FWP_ACTION_TYPE action,
                   std::vector<FWPM_FILTER_CONDITION0> conds) {
    FWPM_FILTER0 f{};
    f.displayData.name = const_cast<wchar_t*>(L"veltrano");
    f.layerKey = layer;
    f.subLayerKey = sublayer_;
    f.weight.type = FWP_UINT8;
    f.weight.uint8 = weight;
    f.numFilterConditions = static_cast<UINT32>(conds.size());
    f.filterCondition = conds.empty() ? nullptr : conds.data();
    f.action.type = action;
    UINT64 id = 0;
    return dyn::call<DWORD WINAPI(HANDLE, const FWPM_FILTER0*, PSECURITY_DESCRIPTOR, UINT64*)>(
        kFwp, "FwpmFilterAdd0", engine_, &f, nullptr, &id);
  }

  // The five groups, highest weight first.
  base::Status rules(const std::vector<Addr>& dns) {
    FWPM_SUBLAYER0 sub{};
    if (CoCreateGuid(&sub.subLayerKey) != S_OK) return base::fail("GUID не создан");
    sub.displayData.name = const_cast<wchar_t*>(L"veltrano");
    sub.weight = 0xffff;
    sublayer_ = sub.subLayerKey;
    if (auto st = dyn::call<DWORD WINAPI(HANDLE, const FWPM_SUBLAYER0*, PSECURITY_DESCRIPTOR)>(
            kFwp, "FwpmSubLayerAdd0", engine_, &sub, nullptr);
        !st)
      return st;

    wchar_t path[MAX_PATH];
    if (!GetModuleFileNameW(nullptr, path, MAX_PATH)) return base::fail(base::lastSystemError());
    FWP_BYTE_BLOB* app = nullptr;
    if (auto st = dyn::call<DWORD WINAPI(const wchar_t*, FWP_BYTE_BLOB**)>(
            kFwp, "FwpmGetAppIdFromFileName0", path, &app);
        !st)
      return st;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ULONG sdSize = 0;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:SYD:(A;;CCRC;;;SY)",
                                                              SDDL_REVISION_1, &sd, &sdSize)) {
      (void)dyn::call<VOID WINAPI(void**)>(kFwp, "FwpmFreeMemory0", reinterpret_cast<void**>(&app));
      return base::fail(base::lastSystemError());
    }
    FWP_BYTE_BLOB sdBlob{sdSize, static_cast<UINT8*>(sd)};
    auto st = layers(dns, app, &sdBlob);
    LocalFree(sd);
    (void)dyn::call<VOID WINAPI(void**)>(kFwp, "FwpmFreeMemory0", reinterpret_cast<void**>(&app));
    return st;
  }

  base::Status layers(const std::vector<Addr>& dns, FWP_BYTE_BLOB* app, FWP_BYTE_BLOB* sd) {
    UINT64 luid = luid_;
    for (const GUID* layer :
         {&kLayerConnectV4, &kLayerAcceptV4, &kLayerConnectV6, &kLayerAcceptV6}) {
      bool v6 = layer == &kLayerConnectV6 || layer == &kLayerAcceptV6;
      std::vector<std::pair<UINT8, std::vector<FWPM_FILTER_CONDITION0>>> permits;
      const auto appValue = value<FWP_BYTE_BLOB_TYPE, &FWP_CONDITION_VALUE0::byteBlob>(app);
      const auto sdValue = value<FWP_SECURITY_DESCRIPTOR_TYPE, &FWP_CONDITION_VALUE0::sd>(sd);
      const auto luidValue = value<FWP_UINT64, &FWP_CONDITION_VALUE0::uint64>(&luid);
      // 1: the service's own process and account
      permits.push_back({15,
                         {cond(kCondAppId, FWP_MATCH_EQUAL, appValue),
                          cond(kCondUserId, FWP_MATCH_EQUAL, sdValue)}});
      // 2: DNS only to the given servers (the exceptions weigh more than the block)
      if (!dns.empty()) {
        for (const Addr& a : dns) {
          if (v6 || !a.isV4()) continue;
          UINT32 host = UINT32(a.bytes[0]) << 24 | UINT32(a.bytes[1]) << 16 |
                        UINT32(a.bytes[2]) << 8 | a.bytes[3];
          permits.push_back({14,
                             {cond(kCondRemoteAddr, FWP_MATCH_EQUAL, u32(host)),
                              cond(kCondRemotePort, FWP_MATCH_EQUAL, u16(53))}});
        }
        if (auto st = add(*layer, 13, FWP_ACTION_BLOCK,
                          {cond(kCondRemotePort, FWP_MATCH_EQUAL, u16(53))});
            !st)
          return st;
      }
      // 3: loopback
      permits.push_back({12, {cond(kCondFlags, FWP_MATCH_FLAGS_ALL_SET, u32(kFlagIsLoopback))}});
      // 4: the tunnel adapter, DHCP and neighbour discovery
      permits.push_back({11, {cond(kCondLocalInterface, FWP_MATCH_EQUAL, luidValue)}});
      UINT16 client = v6 ? 546 : 68, server = v6 ? 547 : 67;
      permits.push_back({11,
                         {cond(kCondProtocol, FWP_MATCH_EQUAL, u8(17)),
                          cond(kCondLocalPort, FWP_MATCH_EQUAL, u16(client)),
                          cond(kCondRemotePort, FWP_MATCH_EQUAL, u16(server))}});
      if (v6)
        for (UINT16 type = 133; type <= 137;
             ++type)  // the ICMP type travels in the local port field
          permits.push_back({11,
                             {cond(kCondProtocol, FWP_MATCH_EQUAL, u8(58)),
                              cond(kCondLocalPort, FWP_MATCH_EQUAL, u16(type))}});
      for (auto& [weight, conds] : permits)
        if (auto st = add(*layer, weight, FWP_ACTION_PERMIT, conds); !st) return st;
      // 5: everything else
      if (auto st = add(*layer, 0, FWP_ACTION_BLOCK, {}); !st) return st;
    }
    return {};
  }

  std::mutex mu_;
  HANDLE engine_ = nullptr;
  GUID sublayer_{};
  Luid luid_ = 0;
};

}  // namespace

std::unique_ptr<Firewall> createFirewall() {
  return std::make_unique<WfpFirewall>();
}

}  // namespace platform
