/*
 * Seals and opens bytes for the current user with CryptProtectData and CryptUnprotectData. Both
 * directions go through run, which differs only in the call made and the error context.
 */
#include "platform/protect/protect.h"

#include <windows.h>

#include <wincrypt.h>  // after windows.h; brings CryptProtectData

namespace platform {
namespace {

std::expected<std::string, base::Error> run(std::string_view in, bool seal) {
  DATA_BLOB input{static_cast<DWORD>(in.size()),
                  reinterpret_cast<BYTE*>(const_cast<char*>(in.data()))};
  DATA_BLOB output{};
  // CRYPTPROTECT_UI_FORBIDDEN makes the call fail instead of showing any prompt.
  BOOL ok = seal ? CryptProtectData(&input, nullptr, nullptr, nullptr, nullptr,
                                    CRYPTPROTECT_UI_FORBIDDEN, &output)
                 : CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr,
                                      CRYPTPROTECT_UI_FORBIDDEN, &output);
  if (!ok) {
    return std::unexpected(base::wrap(seal ? "защита данных" : "снятие защиты данных",
                                      base::systemError(GetLastError())));
  }
  // The bytes are copied out first; the system buffer is then zeroed and freed, so opened
  // plaintext does not linger in freed memory.
  std::string result(reinterpret_cast<const char*>(output.pbData), output.cbData);
  SecureZeroMemory(output.pbData, output.cbData);
  LocalFree(output.pbData);
  return result;
}

}  // namespace

std::expected<std::string, base::Error> protectForUser(std::string_view plain) {
  return run(plain, true);
}

std::expected<std::string, base::Error> unprotectForUser(std::string_view sealed) {
  return run(sealed, false);
}

}  // namespace platform
