// Looks at and drives the host's window from outside, as the scenarios under Wine need:
//   window_probe wait-visible SECONDS   waits for the shown window; prints when it was seen (Unix
//                                       time in ms, so the caller can count from its own start)
//   window_probe visible                exit 0 shown, 1 hidden, 2 no window
//   window_probe shot FILE.png          saves what the window shows
//   window_probe close                  asks the window to close, as its close button does
//   window_probe endsession             tells the program that the user's session ends
//   window_probe secret KEY VALUE       stores a secret of the app as its host does
#include <windows.h>

#include <QImage>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "desktop/secure_store_credentials.h"

namespace {

// The host's top-level window: titled "veltrano", made by Qt (its classes start with "Qt").
HWND findWindow() {
  struct Search {
    HWND found = nullptr;
  } search;
  EnumWindows(
      [](HWND hwnd, LPARAM param) -> BOOL {
        wchar_t title[64] = {}, cls[64] = {};
        GetWindowTextW(hwnd, title, 64);
        GetClassNameW(hwnd, cls, 64);
        if (std::wcscmp(title, L"veltrano") != 0 || std::wcsncmp(cls, L"Qt", 2) != 0) return TRUE;
        reinterpret_cast<Search*>(param)->found = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

int waitVisible(int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    HWND hwnd = findWindow();
    if (hwnd && IsWindowVisible(hwnd)) {
      auto seen = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::system_clock::now().time_since_epoch());
      std::printf("%lld\n", static_cast<long long>(seen.count()));
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::fprintf(stderr, "window_probe: no visible window after %d s\n", seconds);
  return 1;
}

int shot(HWND hwnd, const char* file) {
  RECT rect;
  GetClientRect(hwnd, &rect);
  POINT origin{0, 0};
  ClientToScreen(hwnd, &origin);
  int width = rect.right - rect.left, height = rect.bottom - rect.top;
  if (width <= 0 || height <= 0) return 1;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY);
  SelectObject(memory, old);
  bool saved = QImage::fromHBITMAP(bitmap).save(QString::fromLocal8Bit(file), "PNG");
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return saved ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "wait-visible" && argc == 3) return waitVisible(std::atoi(argv[2]));
  if (command == "secret" && argc == 4) {
    auto status = desktop::win::writeCredential(std::string("veltrano/") + argv[2], argv[3]);
    if (!status) std::fprintf(stderr, "window_probe: %s\n", status.error().text().c_str());
    return status ? 0 : 1;
  }
  HWND hwnd = findWindow();
  if (command == "visible") return !hwnd ? 2 : IsWindowVisible(hwnd) ? 0 : 1;
  if (!hwnd) {
    std::fprintf(stderr, "window_probe: no window\n");
    return 2;
  }
  if (command == "shot" && argc == 3) return shot(hwnd, argv[2]);
  if (command == "close") return PostMessageW(hwnd, WM_CLOSE, 0, 0) ? 0 : 1;
  if (command == "endsession") {
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(hwnd, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer);
    return PostMessageW(hwnd, WM_ENDSESSION, TRUE, 0) ? 0 : 1;
  }
  std::fprintf(stderr,
               "usage: window_probe wait-visible S | visible | shot FILE | close | "
               "endsession | secret KEY VALUE\n");
  return 2;
}
