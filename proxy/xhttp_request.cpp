/*
 * Builds the parts of an XHTTP stream-one request: a normalized path, a browser major version
 * derived from the clock, the HTTP/2 header list with random-length padding in the referer, and
 * the check on the response status.
 */
#include "proxy/xhttp_request.h"

namespace proxy {

// The query is split off first and the path gets a leading and trailing slash: "xh?a=1" gives
// "/xh/" and "a=1", and an empty text gives "/".
XhttpPath normalizeXhttpPath(std::string_view configured) {
  XhttpPath out;
  if (size_t q = configured.find('?'); q != std::string_view::npos) {
    out.query = std::string(configured.substr(q + 1));
    configured = configured.substr(0, q);
  }
  out.path = std::string(configured);
  if (!out.path.starts_with('/')) out.path.insert(out.path.begin(), '/');
  if (!out.path.ends_with('/')) out.path.push_back('/');
  return out;
}

int chromeMajorVersion(std::chrono::system_clock::time_point now) {
  // Chrome 133 came out on 4 February 2025; a new major version every four weeks since.
  using namespace std::chrono;
  constexpr sys_days k133 = year{2025} / February / 4;
  // The count is of whole 28-day periods: 56 days after k133 gives 2, so the result is 135. Times
  // before k133 are clamped to 133.
  auto weeks = duration_cast<days>(now - k133).count() / 28;
  return 133 + static_cast<int>(std::max<int64_t>(weeks, 0));
}

H2Headers streamOneRequest(std::string_view host, const XhttpPath& path, int chromeVersion,
                           const Random& random) {
  const std::string version = std::to_string(chromeVersion);
  const std::string target = path.query.empty() ? path.path : path.path + "?" + path.query;
  // If random(n) returns values below n, the padding length lies from kMinPadding to kMaxPadding
  // inclusive. A random that always gives 0 yields kMinPadding.
  const size_t padding = kMinPadding + random(kMaxPadding - kMinPadding + 1);
  // The padding goes only into the referer, whose path omits the configured query; :path keeps the
  // query.
  const std::string referer =
      "https://" + std::string(host) + path.path + "?x_padding=" + std::string(padding, 'X');
  return {
      {":method", "POST"},
      {":scheme", "https"},
      {":authority", std::string(host)},
      {":path", target},
      {"content-type", "application/grpc"},
      {"user-agent",
       "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/" +
           version + ".0.0.0 Safari/537.36"},
      {"sec-ch-ua", "\"Not)A;Brand\";v=\"8\", \"Chromium\";v=\"" + version +
                        "\", \"Google Chrome\";v=\"" + version + "\""},
      {"sec-ch-ua-mobile", "?0"},
      {"sec-ch-ua-platform", "\"Windows\""},
      {"dnt", "1"},
      {"accept-language", "en-US,en;q=0.9"},
      {"sec-fetch-mode", "cors"},
      {"sec-fetch-dest", "empty"},
      {"sec-fetch-site", "same-origin"},
      {"priority", "u=1, i"},
      {"cache-control", "no-cache"},
      {"pragma", "no-cache"},
      {"accept", "*/*"},
      {"referer", referer},
  };
}

// Only 200 is accepted. 400 and 404 get a hint appended to the status text, and any other status
// fails with the bare number.
base::Status checkXhttpResponse(const H2Response& response) {
  if (response.status == 200) return {};
  std::string text = "XHTTP: сервер ответил " + std::to_string(response.status);
  if (response.status == 400) text += ": не принял заполнение или режим";
  if (response.status == 404) text += ": не обслуживает этот путь";
  return base::fail(text);
}

}  // namespace proxy
