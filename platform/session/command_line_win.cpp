#include "platform/session/command_line_win.h"
#include "base/utf.h"

namespace platform {
namespace {

// One argument as the C runtime reads it back: backslashes count only before a quote.
std::wstring quoteArg(std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
    return std::wstring(arg);
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out.push_back(c);
  }
  out.append(slashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

}  // namespace

std::wstring commandLine(const std::filesystem::path& program,
                         const std::vector<std::string>& args) {
  // A program path cannot hold a quote, so plain quotes around it are enough.
  std::wstring line = L"\"" + program.wstring() + L"\"";
  for (const auto& arg : args) line += L" " + quoteArg(base::toWide(arg));
  return line;
}

}  // namespace platform
