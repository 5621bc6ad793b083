/*
 * Implements Net on Windows through IP Helper functions found at run time. dyn::find takes a
 * function from a library loaded by its System32 path, and iphlp::call runs one by name and yields
 * a Status or Result. Each WinNet method fills the matching MIB row, passing Luid values as
 * NET_LUID and converting between SOCKADDR_INET and Addr. Route lookups and deletions key rows by
 * interface, destination and next hop, and setIfaceRow reads the current row before writing it
 * back.
 */
#include "platform/net/dyn_win.h"

#include <cstring>
#include <string>

#include "base/utf.h"
#include "platform/net/net.h"

namespace platform {
namespace dyn {
namespace {
// By its full path in System32, and its own dependencies from there too: the search path (the
// program's folder, the working folder, PATH) may hold a library of the same name that someone
// put there, which the service would run as LocalSystem.
HMODULE systemLibrary(const wchar_t* dll) {
  wchar_t dir[MAX_PATH];
  // Returns the length without the terminator, or the needed size when the buffer is too small; so
  // both 0 and MAX_PATH or more count as failure.
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return nullptr;
  const std::wstring path = std::wstring(dir, n) + L"\\" + dll;
  // A library already loaded from that exact path is reused without loading it again.
  HMODULE lib = GetModuleHandleW(path.c_str());
  // stays loaded for the process's life
  return lib ? lib : LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}
}  // namespace

FARPROC find(const wchar_t* dll, const char* name) {
  HMODULE lib = systemLibrary(dll);
  // Null when the library cannot be loaded or has no such export.
  return lib ? GetProcAddress(lib, name) : nullptr;
}
}  // namespace dyn

namespace {

// Not in MinGW's headers; layout and values from the SetInterfaceDnsSettings documentation.
struct DnsInterfaceSettings {
  // The field order must match the system's structure exactly, since it is passed by pointer.
  ULONG Version;
  ULONG64 Flags;
  PWSTR Domain;
  PWSTR NameServer;
  PWSTR SearchList;
  ULONG RegistrationEnabled;
  ULONG RegisterAdapterName;
  ULONG EnableLLMNR;
  ULONG QueryAdapterName;
  PWSTR ProfileNameServer;
};
constexpr ULONG kDnsSettingsVersion1 = 1;
constexpr ULONG64 kDnsSettingNameServer = 0x2;
constexpr ULONG64 kDnsSettingSearchList = 0x4;

using SetDnsFn = DWORD WINAPI(GUID, const DnsInterfaceSettings*);

void toSockaddr(const Addr& a, SOCKADDR_INET& out) {
  // Zeroing the whole union leaves port, flow info and scope id at 0.
  std::memset(&out, 0, sizeof out);
  if (a.v6) {
    out.Ipv6.sin6_family = AF_INET6;
    std::memcpy(&out.Ipv6.sin6_addr, a.bytes.data(), 16);
  } else {
    out.Ipv4.sin_family = AF_INET;
    std::memcpy(&out.Ipv4.sin_addr, a.bytes.data(), 4);
  }
}

Addr fromSockaddr(const SOCKADDR_INET& in) {
  Addr a;
  // Any family other than AF_INET6 is read as IPv4.
  if (in.si_family == AF_INET6) {
    a.v6 = true;
    std::memcpy(a.bytes.data(), &in.Ipv6.sin6_addr, 16);
  } else {
    std::memcpy(a.bytes.data(), &in.Ipv4.sin_addr, 4);
  }
  return a;
}

NET_LUID netLuid(Luid luid) {
  NET_LUID l;
  l.Value = luid;
  return l;
}

MIB_IPFORWARD_ROW2 routeRow(Luid luid, const Prefix& dest, const Addr& hop) {
  MIB_IPFORWARD_ROW2 row;
  // The row is zeroed before the initializer, whose result is ignored, so it stays zeroed if that
  // function is missing.
  std::memset(&row, 0, sizeof row);
  (void)iphlp::call<VOID WINAPI(PMIB_IPFORWARD_ROW2)>("InitializeIpForwardEntry", &row);
  // Interface, destination prefix and next hop form the key that the Get, Create and Delete calls
  // match on.
  row.InterfaceLuid = netLuid(luid);
  toSockaddr(dest.addr, row.DestinationPrefix.Prefix);
  row.DestinationPrefix.PrefixLength = static_cast<UINT8>(dest.bits);
  toSockaddr(hop, row.NextHop);
  return row;
}

base::Result<MIB_IPINTERFACE_ROW> readRow(Luid luid) {
  MIB_IPINTERFACE_ROW row;
  std::memset(&row, 0, sizeof row);
  (void)iphlp::call<VOID WINAPI(PMIB_IPINTERFACE_ROW)>("InitializeIpInterfaceEntry", &row);
  // Family and interface select the row GetIpInterfaceEntry fills, so only IPv4 rows are read.
  row.Family = AF_INET;
  row.InterfaceLuid = netLuid(luid);
  if (auto st = iphlp::call<DWORD WINAPI(PMIB_IPINTERFACE_ROW)>("GetIpInterfaceEntry", &row); !st)
    return std::unexpected(st.error());
  return row;
}

class WinNet final : public Net {
 public:
  base::Status setAddresses(Luid luid, const std::vector<Prefix>& addrs) override {
    // Deletes every IPv4 address of the adapter, ignoring individual failures, then adds each of
    // addrs, stopping at the first that fails. IPv6 addresses are not touched, and an empty addrs
    // leaves none.
    PMIB_UNICASTIPADDRESS_TABLE table = nullptr;
    auto st = iphlp::call<DWORD WINAPI(ADDRESS_FAMILY, PMIB_UNICASTIPADDRESS_TABLE*)>(
        "GetUnicastIpAddressTable", AF_INET, &table);
    if (!st) return st;
    for (ULONG i = 0; i < table->NumEntries; ++i)
      if (table->Table[i].InterfaceLuid.Value == luid)
        (void)iphlp::call<DWORD WINAPI(const MIB_UNICASTIPADDRESS_ROW*)>(
            "DeleteUnicastIpAddressEntry", &table->Table[i]);
    (void)iphlp::call<VOID WINAPI(PVOID)>("FreeMibTable", table);
    for (const Prefix& p : addrs) {
      MIB_UNICASTIPADDRESS_ROW row;
      (void)iphlp::call<VOID WINAPI(PMIB_UNICASTIPADDRESS_ROW)>("InitializeUnicastIpAddressEntry",
                                                                &row);
      row.InterfaceLuid = netLuid(luid);
      toSockaddr(p.addr, row.Address);
      row.OnLinkPrefixLength = static_cast<UINT8>(p.bits);
      row.DadState = IpDadStatePreferred;
      if (auto add = iphlp::call<DWORD WINAPI(const MIB_UNICASTIPADDRESS_ROW*)>(
              "CreateUnicastIpAddressEntry", &row);
          !add)
        return add;
    }
    return {};
  }

  base::Status addRoute(const Route& route) override {
    MIB_IPFORWARD_ROW2 row = routeRow(route.luid, route.dest, route.hop);
    // The route's own metric is stored here; the interface metric is kept apart in the interface
    // row.
    row.Metric = route.metric;
    return iphlp::call<DWORD WINAPI(const MIB_IPFORWARD_ROW2*)>("CreateIpForwardEntry2", &row);
  }

  base::Result<bool> hasRoute(Luid luid, const Prefix& dest, const Addr& hop) override {
    MIB_IPFORWARD_ROW2 row = routeRow(luid, dest, hop);
    auto st = iphlp::call<DWORD WINAPI(PMIB_IPFORWARD_ROW2)>("GetIpForwardEntry2", &row);
    // Success means a row with that key exists; either not-found code means false, and any other
    // error is passed on.
    if (st) return true;
    if (st.error().code() == ERROR_NOT_FOUND || st.error().code() == ERROR_FILE_NOT_FOUND)
      return false;
    return std::unexpected(st.error());
  }

  base::Status deleteRoute(Luid luid, const Prefix& dest, const Addr& hop) override {
    MIB_IPFORWARD_ROW2 row = routeRow(luid, dest, hop);
    return iphlp::call<DWORD WINAPI(const MIB_IPFORWARD_ROW2*)>("DeleteIpForwardEntry2", &row);
  }

  base::Result<std::vector<Route>> routes4() override {
    PMIB_IPFORWARD_TABLE2 table = nullptr;
    auto st = iphlp::call<DWORD WINAPI(ADDRESS_FAMILY, PMIB_IPFORWARD_TABLE2*)>(
        "GetIpForwardTable2", AF_INET, &table);
    if (!st) return std::unexpected(st.error());
    std::vector<Route> out;
    // Each row is copied out before FreeMibTable releases the table.
    for (ULONG i = 0; i < table->NumEntries; ++i) {
      const MIB_IPFORWARD_ROW2& r = table->Table[i];
      out.push_back({r.InterfaceLuid.Value,
                     {fromSockaddr(r.DestinationPrefix.Prefix), r.DestinationPrefix.PrefixLength},
                     fromSockaddr(r.NextHop),
                     r.Metric});
    }
    (void)iphlp::call<VOID WINAPI(PVOID)>("FreeMibTable", table);
    return out;
  }

  base::Result<IfaceRow> ifaceRow(Luid luid) override {
    auto row = readRow(luid);
    if (!row) return std::unexpected(row.error());
    // Connected and the metric fields come straight from the row, and NlMtu becomes mtu.
    return IfaceRow{row->Connected != FALSE, row->UseAutomaticMetric != FALSE, row->Metric,
                    static_cast<int>(row->NlMtu)};
  }

  base::Status setIfaceRow(Luid luid, const IfaceRow& r) override {
    // Reads the current row so that fields IfaceRow does not cover keep their values; connected is
    // never written.
    auto row = readRow(luid);
    if (!row) return std::unexpected(row.error());
    row->UseAutomaticMetric = r.autoMetric;
    row->Metric = r.metric;
    row->NlMtu = static_cast<ULONG>(r.mtu);
    row->SitePrefixLength = 0;  // must be 0 for IPv4 when writing the row back
    return iphlp::call<DWORD WINAPI(PMIB_IPINTERFACE_ROW)>("SetIpInterfaceEntry", &*row);
  }

  base::Status setDns(Luid luid, const std::vector<Addr>& servers) override {
    GUID guid;
    NET_LUID l = netLuid(luid);
    // SetInterfaceDnsSettings takes the adapter's GUID, so the LUID is converted first.
    if (auto st = iphlp::call<DWORD WINAPI(const NET_LUID*, GUID*)>("ConvertInterfaceLuidToGuid",
                                                                    &l, &guid);
        !st)
      return st;
    std::wstring list;
    for (const Addr& a : servers) list += (list.empty() ? L"" : L",") + base::toWide(a.text());
    std::wstring none;
    DnsInterfaceSettings s{};
    s.Version = kDnsSettingsVersion1;
    // Both flags are set, so the empty SearchList is applied as well and the search domains are
    // cleared.
    s.Flags = kDnsSettingNameServer | kDnsSettingSearchList;
    // s points into list and none, which must stay alive until the call returns.
    s.NameServer = list.data();
    s.SearchList = none.data();
    return iphlp::call<SetDnsFn>("SetInterfaceDnsSettings", guid, &s);
  }

  // The adapter's DNS settings go with the adapter.
  void restoreDns(Luid) override {}

  base::Result<Luid> luidFromGuid(std::string_view text) override {
    GUID guid;
    std::wstring wide = base::toWide(text);
    // CLSIDFromString reads the braced GUID form; text such as "not a guid" fails here.
    if (CLSIDFromString(wide.data(), &guid) != NOERROR)
      return base::fail("неверный GUID: " + std::string(text));
    NET_LUID l;
    if (auto st = iphlp::call<DWORD WINAPI(const GUID*, PNET_LUID)>("ConvertInterfaceGuidToLuid",
                                                                    &guid, &l);
        !st)
      return std::unexpected(st.error());
    return l.Value;
  }
};

}  // namespace

std::unique_ptr<Net> createNet() {
  // Each call makes a new WinNet, which holds no state.
  return std::make_unique<WinNet>();
}

}  // namespace platform
