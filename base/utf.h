// UTF-8 everywhere; UTF-16 only at Win32 calls.
#pragma once

#include <string>
#include <string_view>

namespace base {

std::wstring toWide(std::string_view utf8);
std::string toUtf8(std::wstring_view wide);

}  // namespace base
