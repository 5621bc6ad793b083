/*
 * Implements get() on WinHTTP. The URL is split and checked, then a session, connection and
 * request handle are opened. The request is sent with redirects turned off and time-outs taken
 * from one deadline. The body is read in pieces of at most kMaxPiece and handed to onPiece. A stop
 * closes the request handle from another thread, which makes the blocking call in progress fail.
 * The status is returned once the head has arrived and either a callback stopped the transfer or
 * the body ended complete.
 */
#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/stop.h"
#include "base/utf.h"
#include "platform/http/header_line.h"
#include "platform/http/http.h"

namespace platform::http {
namespace {

using Clock = std::chrono::steady_clock;

// Closes a session or connection handle on scope exit; in get() they close in reverse order of
// opening.
struct Handle {
  HINTERNET h = nullptr;
  ~Handle() {
    if (h) WinHttpCloseHandle(h);
  }
};

// The request handle, closed either by its owner or by a stop from another thread: closing it is
// how WinHTTP cancels a synchronous call in progress.
class RequestHandle {
 public:
  explicit RequestHandle(HINTERNET h) : h_(h) {}
  ~RequestHandle() { close(); }
  // The lock and exchange mean a stop's close and the destructor's close never both close the
  // handle; the later one finds null.
  void close() {
    std::lock_guard lock(mu_);
    if (h_) WinHttpCloseHandle(std::exchange(h_, nullptr));
  }
  HINTERNET get() const { return h_; }

 private:
  std::mutex mu_;
  HINTERNET h_;
};

base::Error failure() {
  return base::wrap("HTTP", base::lastSystemError());
}

// Clamped to at least 1, so a passed deadline still gives a short finite wait instead of 0, and to
// below MAXDWORD. E.g. 1500 ms left gives 1500; 20 ms past gives 1.
DWORD msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<DWORD>(std::clamp<int64_t>(left.count(), 1, MAXDWORD - 1));
}

// The response's header lines, the status line left out.
Headers responseHeaders(HINTERNET request) {
  // This first call only learns the size in bytes; one extra wchar_t leaves room for the
  // terminator.
  DWORD bytes = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                      WINHTTP_NO_OUTPUT_BUFFER, &bytes, WINHTTP_NO_HEADER_INDEX);
  std::wstring raw(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(raw.size() * sizeof(wchar_t));
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                           raw.data(), &bytes, WINHTTP_NO_HEADER_INDEX))
    return {};
  // The second call reports the bytes it wrote, which gives the real length.
  raw.resize(bytes / sizeof(wchar_t));
  std::string text = base::toUtf8(raw);
  Headers headers;
  std::string_view rest = text;
  bool statusLine = true;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = trimHeaderText(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // exchange is true on the first line only, the status line; blank lines such as the one ending
    // the head are skipped.
    if (std::exchange(statusLine, false) || line.empty()) continue;
    addHeaderLine(headers, line);
  }
  return headers;
}

// The Content-Length the response declared, -1 when none.
int64_t declaredLength(HINTERNET request) {
  wchar_t text[32] = {};
  DWORD bytes = sizeof text;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                           text, &bytes, WINHTTP_NO_HEADER_INDEX))
    return -1;
  return _wcstoi64(text, nullptr, 10);
}

}  // namespace

base::Result<int> get(const Request& request, const OnHead& onHead, const OnPiece& onPiece) {
  // One deadline for the whole call: connecting, the head and every read share it.
  const Clock::time_point deadline = Clock::now() + request.timeout;
  std::wstring url = base::toWide(request.url);
  URL_COMPONENTS parts{.dwStructSize = sizeof(URL_COMPONENTS)};
  // Lengths of -1 with null pointers make WinHttpCrackUrl point each part into url instead of
  // copying it.
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength =
      static_cast<DWORD>(-1);
  if (url.empty() || !WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return base::fail(failure());
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
    return base::fail("HTTP: адрес не http(s): " + request.url);
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  // The query part, if any, follows the path in the request target.
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  Handle session{WinHttpOpen(L"veltrano", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0)};
  if (!session.h) return base::fail(failure());
  Handle connection{WinHttpConnect(session.h, host.c_str(), parts.nPort, 0)};
  if (!connection.h) return base::fail(failure());
  RequestHandle req(WinHttpOpenRequest(
      connection.h, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
      parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
  if (!req.get()) return base::fail(failure());
  // Declared after req, so it is destroyed before req; until then a stop closes the handle and the
  // pending WinHTTP call fails.
  base::OnStop cancel(request.stop, [&req] { req.close(); });

  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;  // where the bytes come from was checked
  WinHttpSetOption(req.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  // All four WinHTTP time-outs start from what is left of the deadline.
  const int left = static_cast<int>(msLeft(deadline));
  WinHttpSetTimeouts(req.get(), left, left, left, left);
  DWORD headWait = static_cast<DWORD>(left);  // its own time-out, 90 s unless set
  WinHttpSetOption(req.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headWait, sizeof headWait);
  std::wstring headerLines;
  for (const auto& [name, value] : request.headers)
    headerLines += base::toWide(name) + L": " + base::toWide(value) + L"\r\n";
  // A header length of -1 tells WinHTTP the string is null-terminated.
  if (!WinHttpSendRequest(req.get(),
                          headerLines.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headerLines.c_str(),
                          static_cast<DWORD>(-1), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(req.get(), nullptr))
    return base::fail(failure());

  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return base::fail(failure());
  // When onHead returns false, the status comes back without any body being read.
  if (!onHead(static_cast<int>(status), responseHeaders(req.get())))
    return static_cast<int>(status);

  const int64_t declared = declaredLength(req.get());
  int64_t received = 0;
  std::vector<uint8_t> buf(kMaxPiece);
  for (;;) {
    if (request.stop.stop_requested()) return base::fail("HTTP: запрос остановлен");
    if (Clock::now() >= deadline)
      return base::fail("HTTP: время ожидания истекло", base::kErrTimeout);
    // The receive time-out is reset on each pass to what is left, so no read outlasts the
    // deadline.
    DWORD wait = msLeft(deadline), available = 0, got = 0;
    WinHttpSetOption(req.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &wait, sizeof wait);
    // Waits for some bytes only, so a piece is handed on as soon as it arrives.
    if (!WinHttpQueryDataAvailable(req.get(), &available)) return base::fail(failure());
    // At least 1, so ReadData still runs when nothing is available and reports the end as 0 bytes;
    // at most the buffer, which keeps each piece within kMaxPiece.
    DWORD want = std::min<DWORD>(std::max<DWORD>(available, 1), static_cast<DWORD>(buf.size()));
    if (!WinHttpReadData(req.get(), buf.data(), want, &got)) return base::fail(failure());
    if (got == 0) break;
    received += got;
    // onPiece returning false ends the transfer with the status, not an error.
    if (!onPiece(std::span(buf.data(), got))) return static_cast<int>(status);
  }
  // WinHTTP may take a connection closed early for the end of the body.
  if (declared >= 0 && received != declared) return base::fail("HTTP: ответ оборвался");
  return static_cast<int>(status);
}

}  // namespace platform::http
