/*
 * Implements http::get with a fresh libcurl easy handle for each call. A Transfer on get()'s stack
 * carries the request, the callbacks and the head gathered so far into three libcurl callbacks.
 * Header lines rebuild the head and hand the final one to onHead. Body data is cut into pieces no
 * larger than kMaxPiece for onPiece. The progress callback turns a requested stop into an abort.
 * After the transfer, get() tells a callback's chosen stop, which succeeds with the status, apart
 * from stop requests, timeouts and other transport failures.
 */
#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <string_view>

#include "platform/http/header_line.h"
#include "platform/http/http.h"

namespace platform::http {
namespace {

// What one transfer's callbacks share with get().
struct Transfer {
  CURL* curl;
  const Request& request;
  const OnHead& onHead;
  const OnPiece& onPiece;
  Headers headers;
  int status = 0;
  bool stopped = false;  // a callback said to stop: the transfer ended as the caller wanted
};

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line = trimHeaderText({data, n});
  if (line.starts_with("HTTP/")) {
    t.headers.clear();  // a new head: after an interim 1xx answer, or a proxy's
    return n;
  }
  if (!line.empty()) {
    addHeaderLine(t.headers, line);
    return n;
  }
  // A blank line ends a head; only the response code tells an interim head from the final one.
  long code = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
  if (code >= 100 && code < 200) return n;  // an interim answer; the real head follows
  t.status = static_cast<int>(code);
  if (!t.onHead(t.status, t.headers)) {
    t.stopped = true;
    return 0;  // ends the transfer
  }
  return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  // The loop keeps the kMaxPiece bound whatever size libcurl hands over; for example, 600 KiB
  // would go out as pieces of 256, 256 and 88 KiB.
  for (size_t at = 0; at < n; at += kMaxPiece) {
    auto piece =
        std::span(reinterpret_cast<const uint8_t*>(data) + at, std::min(kMaxPiece, n - at));
    if (!t.onPiece(piece)) {
      t.stopped = true;
      // This makes curl_easy_perform fail, but stopped lets get() report the transfer as a
      // success.
      return CURL_WRITEFUNC_ERROR;
    }
  }
  return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A non-zero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK, so a stop request also
  // ends a transfer that is only waiting.
  return static_cast<Transfer*>(user)->request.stop.stop_requested() ? 1 : 0;
}

void initOnce() {
  static std::once_flag once;
  // curl_global_init is not thread-safe, so call_once keeps first calls from several threads from
  // racing.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SList {
  curl_slist* list = nullptr;
  ~SList() { curl_slist_free_all(list); }
};

struct Easy {
  CURL* curl = curl_easy_init();
  ~Easy() { curl_easy_cleanup(curl); }
};

}  // namespace

base::Result<int> get(const Request& request, const OnHead& onHead, const OnPiece& onPiece) {
  initOnce();
  Easy easy;
  if (!easy.curl) return base::fail("HTTP: libcurl не запустилась");
  SList headers;
  for (const auto& [name, value] : request.headers) {
    // "Name;" is libcurl's way to send a header with an empty value
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* grown = curl_slist_append(headers.list, line.c_str());
    if (!grown) return base::fail("HTTP: нет памяти");
    headers.list = grown;
  }
  Transfer t{.curl = easy.curl, .request = request, .onHead = onHead, .onPiece = onPiece};
  char errorText[CURL_ERROR_SIZE] = {};
  // A zero or negative timeout becomes 1 ms, because libcurl reads 0 as no limit at all.
  const long timeout = static_cast<long>(std::max<int64_t>(request.timeout.count(), 1));
  CURL* c = easy.curl;
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);  // where the bytes come from was checked
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);        // threads: no SIGALRM for the resolver
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeout);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(kMaxPiece));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // libcurl calls the progress callback only with this option off.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

  CURLcode rc = curl_easy_perform(c);
  // Checked before rc, because a stop chosen by a callback leaves rc as a write error, yet it is
  // the ending the caller asked for.
  if (t.stopped) return t.status;
  if (rc == CURLE_OK) return t.status;
  // errorText holds libcurl's detailed message when it wrote one; otherwise the generic text for
  // the code is used.
  std::string text = errorText[0] ? errorText : curl_easy_strerror(rc);
  // onProgress is the only callback that aborts this way, so this code means a stop was requested.
  if (rc == CURLE_ABORTED_BY_CALLBACK) return base::fail("HTTP: запрос остановлен");
  return base::fail("HTTP: " + text, rc == CURLE_OPERATION_TIMEDOUT ? base::kErrTimeout : 0);
}

}  // namespace platform::http
