/*
 * Streams a release's installer over HTTP into a file, hashing each piece with SHA-256 as it is
 * written and reporting the fraction received. The header callback creates the file only for
 * status 200. The body callback writes and hashes each piece, then ends the transfer as soon as
 * more than the declared size has arrived. A failure recorded by either callback takes precedence
 * over the transfer's own result. After a complete answer, the file is closed and both its byte
 * count and its hex digest are compared with the release.
 */
#include "service/self_update_download.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "platform/http/http.h"
#include "tunnel/text.h"

namespace service {
namespace {

constexpr auto kDownloadTimeout = std::chrono::minutes(15);

// The C runtime's error of the last file call, as the system words it.
base::Error fileError() {
  // errno is copied first so that nothing called later can overwrite it.
  int err = errno;
  return base::Error(std::generic_category().message(err), err);
}

FILE* create(const std::filesystem::path& path) {
#ifdef _WIN32
  return _wfopen(path.c_str(), L"wb");
#else
  return std::fopen(path.c_str(), "wb");
#endif
}

struct Sha256 {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
  Sha256() {
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
  }
  void add(std::span<const uint8_t> piece) {
    EVP_DigestUpdate(ctx.get(), piece.data(), piece.size());
  }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &n);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
      // Each digest byte becomes two lowercase hex digits, high nibble first: 0xAB becomes "ab".
      out.push_back(kDigits[digest[i] >> 4]);
      out.push_back(kDigits[digest[i] & 15]);
    }
    return out;
  }
};

std::string fraction(int64_t received, int64_t size) {
  char text[32];
  // Two decimals of the ratio, so 5 of 10 bytes reads "get 0.50".
  std::snprintf(text, sizeof text, "get %.2f", double(received) / double(size));
  return text;
}

}  // namespace

base::Status download(const Release& release, const std::filesystem::path& path,
                      const Progress& progress, std::stop_token stop) {
  std::unique_ptr<FILE, decltype(&std::fclose)> file(nullptr, std::fclose);
  Sha256 hash;
  int64_t received = 0;
  bool headSeen = false;
  std::optional<base::Error> failed;  // why a callback ended the transfer

  auto got = platform::http::get(
      {.url = release.url, .timeout = kDownloadTimeout, .stop = stop},
      [&](int status, const platform::http::Headers&) {
        headSeen = true;
        // Returning false ends the transfer. `failed` stays empty here, so the status check
        // further down reports the code the server sent.
        if (status != 200) return false;
        file.reset(create(path));
        if (!file) failed = fileError();
        return !failed;
      },
      [&](std::span<const uint8_t> piece) {
        if (std::fwrite(piece.data(), 1, piece.size(), file.get()) != piece.size()) {
          failed = fileError();
          return false;
        }
        hash.add(piece);
        received += int64_t(piece.size());
        // This is checked after the piece is written and hashed, and before progress is reported.
        // A piece that passes the size therefore produces no progress text.
        if (received > release.size) {
          failed = base::Error("файл обновления больше заявленного");
          return false;
        }
        progress(fraction(received, release.size));
        return true;
      });
  if (failed) return base::fail(*failed);
  if (!got) {
    // headSeen separates a transfer that broke after the server answered from one that got no
    // answer at all.
    return base::fail(headSeen ? "загрузка оборвалась, попробуйте ещё раз"
                               : "обновление не скачалось, проверьте интернет");
  }
  if (*got != 200) return base::fail("сервер обновлений ответил " + std::to_string(*got));
  // release() passes ownership to this fclose, so the unique_ptr does not close the file a second
  // time. A failing close is reported as a file error.
  if (std::fclose(file.release()) != 0) return base::fail(fileError());
  if (received != release.size || !tunnel::sameText(hash.hex(), release.sha256))
    return base::fail("файл повреждён при загрузке, попробуйте ещё раз");
  return {};
}

}  // namespace service
