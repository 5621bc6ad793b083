/*
 * Implements Session over the system's filtering engine, calling each fwpuclnt.dll function by
 * name through dyn::call. openSystemSession opens a dynamic engine session and wraps the handle.
 * Each add() runs one transaction: it creates a fresh sublayer, makes the program id and account
 * descriptor once, and then adds one platform filter per record. Each layer, field and value is
 * translated into the platform's types along the way. Any failure aborts the transaction, and
 * closing the handle in the destructor ends the session.
 */
#include "platform/net/dyn_win.h"
// these need windows.h from the header above
#include <fwpmu.h>
#include <sddl.h>

#include <memory>

#include "platform/firewall/wfp_win.h"

namespace platform::wfp {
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
constexpr const wchar_t* kFwp = L"fwpuclnt.dll";
// The service's account: LocalSystem.
constexpr wchar_t kServiceAccountSddl[] = L"O:SYD:(A;;CCRC;;;SY)";

// Maps a record's layer to its key; the return after the switch is reached only by a value outside
// the enum.
const GUID& layerKey(Layer layer) {
  switch (layer) {
    case Layer::connectV4:
      return kLayerConnectV4;
    case Layer::acceptV4:
      return kLayerAcceptV4;
    case Layer::connectV6:
      return kLayerConnectV6;
    case Layer::acceptV6:
      return kLayerAcceptV6;
  }
  return kLayerConnectV4;
}

// Maps a record's field to the platform's condition key, with the same fallback for values outside
// the enum.
const GUID& fieldKey(Field field) {
  switch (field) {
    case Field::app:
      return kCondAppId;
    case Field::user:
      return kCondUserId;
    case Field::remoteAddress:
      return kCondRemoteAddr;
    case Field::remotePort:
      return kCondRemotePort;
    case Field::localPort:
      return kCondLocalPort;
    case Field::protocol:
      return kCondProtocol;
    case Field::localInterface:
      return kCondLocalInterface;
    case Field::flags:
      return kCondFlags;
  }
  return kCondFlags;
}

// The descriptor made by ConvertStringSecurityDescriptorToSecurityDescriptorW must be released
// with LocalFree.
struct LocalDeleter {
  void operator()(void* p) const { LocalFree(p); }
};

class SystemSession final : public Session {
 public:
  explicit SystemSession(HANDLE engine) : engine_(engine) {}
  ~SystemSession() override {
    (void)dyn::call<DWORD WINAPI(HANDLE)>(kFwp, "FwpmEngineClose0", engine_);
  }

  base::Status add(const std::vector<Filter>& filters) override {
    // If begin fails, no transaction exists yet, so nothing needs to be aborted.
    if (auto st =
            dyn::call<DWORD WINAPI(HANDLE, UINT32)>(kFwp, "FwpmTransactionBegin0", engine_, 0u);
        !st)
      return st;
    auto st = addAll(filters);
    // Commit runs only after every filter was added, and a failed commit also falls through to the
    // abort below.
    if (st) st = dyn::call<DWORD WINAPI(HANDLE)>(kFwp, "FwpmTransactionCommit0", engine_);
    if (!st) (void)dyn::call<DWORD WINAPI(HANDLE)>(kFwp, "FwpmTransactionAbort0", engine_);
    return st;
  }

 private:
  // The values the records name but only the system can make: the program's id and the
  // account's descriptor.
  struct Identity {
    // Filled by FwpmGetAppIdFromFileName0 and released by addAll with FwpmFreeMemory0, even when a
    // later step failed.
    FWP_BYTE_BLOB* app = nullptr;
    std::unique_ptr<void, LocalDeleter> sd;
    // Points into sd, so it stays valid only while sd holds the descriptor.
    FWP_BYTE_BLOB sdBlob{};
  };

  base::Status addAll(const std::vector<Filter>& filters) {
    FWPM_SUBLAYER0 sub{};
    // A new key every time, so two sessions alive at once during a replacement each get their own
    // sublayer.
    if (CoCreateGuid(&sub.subLayerKey) != S_OK) return base::fail("GUID не создан");
    sub.displayData.name = const_cast<wchar_t*>(L"veltrano");
    // The largest value of the 16-bit weight field.
    sub.weight = 0xffff;
    if (auto st = dyn::call<DWORD WINAPI(HANDLE, const FWPM_SUBLAYER0*, PSECURITY_DESCRIPTOR)>(
            kFwp, "FwpmSubLayerAdd0", engine_, &sub, nullptr);
        !st)
      return st;
    Identity identity;
    // If making the identity fails, the loop adds nothing. Otherwise the loop stops at the first
    // failed filter, and the caller's abort undoes the filters already added.
    auto st = makeIdentity(identity);
    for (size_t i = 0; st && i < filters.size(); ++i)
      st = addFilter(sub.subLayerKey, filters[i], identity);
    if (identity.app) {
      (void)dyn::call<VOID WINAPI(void**)>(kFwp, "FwpmFreeMemory0",
                                           reinterpret_cast<void**>(&identity.app));
    }
    return st;
  }

  static base::Status makeIdentity(Identity& identity) {
    wchar_t path[MAX_PATH];
    // The id comes from this process's own executable, so the app condition matches the running
    // program.
    if (!GetModuleFileNameW(nullptr, path, MAX_PATH)) return base::fail(base::lastSystemError());
    if (auto st = dyn::call<DWORD WINAPI(const wchar_t*, FWP_BYTE_BLOB**)>(
            kFwp, "FwpmGetAppIdFromFileName0", path, &identity.app);
        !st)
      return st;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ULONG size = 0;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kServiceAccountSddl, SDDL_REVISION_1,
                                                              &sd, &size)) {
      return base::fail(base::lastSystemError());
    }
    identity.sd.reset(sd);
    // The blob's size is the length that the conversion reported for the descriptor.
    identity.sdBlob = {size, static_cast<UINT8*>(sd)};
    return {};
  }

  // `value` must outlive the returned condition value: a 64-bit number is passed by pointer.
  static FWP_CONDITION_VALUE0 conditionValue(const Value& value, Identity& identity) {
    FWP_CONDITION_VALUE0 v{};
    // The variant's alternative picks the platform type; for example, a uint16_t port 53 becomes
    // FWP_UINT16 holding 53.
    if (auto* x = std::get_if<uint8_t>(&value)) {
      v.type = FWP_UINT8;
      v.uint8 = *x;
    } else if (auto* x = std::get_if<uint16_t>(&value)) {
      v.type = FWP_UINT16;
      v.uint16 = *x;
    } else if (auto* x = std::get_if<uint32_t>(&value)) {
      v.type = FWP_UINT32;
      v.uint32 = *x;
    } else if (auto* x = std::get_if<uint64_t>(&value)) {
      v.type = FWP_UINT64;
      // Points at the number inside the caller's Filter record, which stays alive until
      // FwpmFilterAdd0 has returned.
      v.uint64 = const_cast<UINT64*>(reinterpret_cast<const UINT64*>(x));
    } else if (std::holds_alternative<ServiceProgram>(value)) {
      v.type = FWP_BYTE_BLOB_TYPE;
      v.byteBlob = identity.app;
    } else {
      v.type = FWP_SECURITY_DESCRIPTOR_TYPE;
      v.sd = &identity.sdBlob;
    }
    return v;
  }

  base::Status addFilter(const GUID& sublayer, const Filter& filter, Identity& identity) {
    std::vector<FWPM_FILTER_CONDITION0> conditions;
    for (const Condition& c : filter.conditions) {
      FWPM_FILTER_CONDITION0 fc{};
      fc.fieldKey = fieldKey(c.field);
      // There are only two match kinds, so anything other than equal is flagsAllSet.
      fc.matchType = c.match == Match::equal ? FWP_MATCH_EQUAL : FWP_MATCH_FLAGS_ALL_SET;
      fc.conditionValue = conditionValue(c.value, identity);
      conditions.push_back(fc);
    }
    FWPM_FILTER0 f{};
    f.displayData.name = const_cast<wchar_t*>(L"veltrano");
    f.layerKey = layerKey(filter.layer);
    f.subLayerKey = sublayer;
    // The record's weight, from 0 to 15 in killSwitchFilters, orders the filters within this
    // session's sublayer.
    f.weight.type = FWP_UINT8;
    f.weight.uint8 = filter.weight;
    f.numFilterConditions = static_cast<UINT32>(conditions.size());
    // conditions lives until this function returns, past the FwpmFilterAdd0 call that reads it.
    f.filterCondition = conditions.empty() ? nullptr : conditions.data();
    f.action.type = filter.action == Action::permit ? FWP_ACTION_PERMIT : FWP_ACTION_BLOCK;
    // The new filter's id is not kept, because filters are removed together with the session,
    // never one by one.
    UINT64 id = 0;
    return dyn::call<DWORD WINAPI(HANDLE, const FWPM_FILTER0*, PSECURITY_DESCRIPTOR, UINT64*)>(
        kFwp, "FwpmFilterAdd0", engine_, &f, nullptr, &id);
  }

  HANDLE engine_;
};

}  // namespace

base::Result<std::unique_ptr<Session>> openSystemSession() {
  FWPM_SESSION0 session{};
  session.flags = kSessionDynamic;  // every object goes when the session (or the process) ends
  HANDLE engine = nullptr;
  if (auto st = dyn::call<DWORD WINAPI(const wchar_t*, UINT32, SEC_WINNT_AUTH_IDENTITY_W*,
                                       const FWPM_SESSION0*, HANDLE*)>(
          kFwp, "FwpmEngineOpen0", nullptr, RPC_C_AUTHN_DEFAULT, nullptr, &session, &engine);
      !st) {
    // On failure no handle was wrapped, so there is nothing to close.
    return base::fail(st.error());
  }
  return std::unique_ptr<Session>(std::make_unique<SystemSession>(engine));
}

}  // namespace platform::wfp
