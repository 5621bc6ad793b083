// Looks at and drives the host's window from outside, as the scenarios under Wine need:
//   window_probe wait-visible SECONDS   waits for the shown window; prints when it was seen (Unix
//                                       time in ms, so the caller can count from its own start)
//   window_probe visible                exit 0 shown, 1 hidden, 2 no window
//   window_probe wait-hidden SECONDS    waits for the window to be hidden (exit 1: still shown)
//   window_probe stays-hidden SECONDS   waits for the window to exist, then exit 0 when it stays
//                                       hidden for SECONDS, 1 when it is shown meanwhile
//   window_probe geometry               prints "X Y WIDTH HEIGHT CLIENT_WIDTH CLIENT_HEIGHT":
//                                       the outer rectangle and the client area, in pixels
//   window_probe shot FILE.png          saves what the window shows, once it has been painted
//   window_probe click X Y              clicks the left button at (X, Y) of the client area
//   window_probe differ A.png B.png X Y W H
//                                       exit 0 when the two pictures differ inside the rectangle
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

// Looks at the window every 50 ms until `state` holds for it (a null window when none exists);
// false when it does not within `seconds`.
template <class State>
bool waitFor(int seconds, State state) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (state(findWindow())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool shown(HWND hwnd) {
  return hwnd && IsWindowVisible(hwnd);
}

int waitVisible(int seconds) {
  if (!waitFor(seconds, shown)) {
    std::fprintf(stderr, "window_probe: no visible window after %d s\n", seconds);
    return 1;
  }
  auto seen = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  std::printf("%lld\n", static_cast<long long>(seen.count()));
  return 0;
}

int staysHidden(int seconds) {
  if (!waitFor(60, [](HWND hwnd) { return hwnd != nullptr; })) {
    std::fprintf(stderr, "window_probe: no window after 60 s\n");
    return 2;
  }
  return waitFor(seconds, shown) ? 1 : 0;
}

int geometry(HWND hwnd) {
  RECT outer, client;
  if (!GetWindowRect(hwnd, &outer) || !GetClientRect(hwnd, &client)) return 1;
  std::printf("%ld %ld %ld %ld %ld %ld\n", outer.left, outer.top, outer.right - outer.left,
              outer.bottom - outer.top, client.right, client.bottom);
  return 0;
}

// What the window's client area shows now.
QImage capture(HWND hwnd) {
  RECT rect;
  GetClientRect(hwnd, &rect);
  POINT origin{0, 0};
  ClientToScreen(hwnd, &origin);
  int width = rect.right - rect.left, height = rect.bottom - rect.top;
  if (width <= 0 || height <= 0) return {};
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY);
  SelectObject(memory, old);
  QImage image = QImage::fromHBITMAP(bitmap);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return image;
}

// A picture of one colour is a window not painted yet.
bool painted(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) != image.pixel(0, 0)) return true;
    }
  }
  return false;
}

// Saves the window's picture once it has been painted, waiting up to 30 s for that.
int shot(HWND hwnd, const char* file) {
  QImage image;
  const bool seen = waitFor(30, [&](HWND) { return painted(image = capture(hwnd)); });
  if (!seen) std::fprintf(stderr, "window_probe: the window shows nothing painted\n");
  return seen && image.save(QString::fromLocal8Bit(file), "PNG") ? 0 : 1;
}

// A click as the user's mouse makes it: the pointer moved there, then the button down and up.
int click(HWND hwnd, int x, int y) {
  POINT at{x, y};
  if (!ClientToScreen(hwnd, &at) || !SetForegroundWindow(hwnd) || !SetCursorPos(at.x, at.y))
    return 1;
  INPUT press[2] = {};
  press[0].type = press[1].type = INPUT_MOUSE;
  press[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  press[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  return SendInput(2, press, sizeof(INPUT)) == 2 ? 0 : 1;
}

int differ(const char* first, const char* second, const QRect& area) {
  const QImage a(QString::fromLocal8Bit(first)), b(QString::fromLocal8Bit(second));
  if (a.isNull() || b.isNull()) {
    std::fprintf(stderr, "window_probe: cannot read the pictures\n");
    return 2;
  }
  return a.copy(area) != b.copy(area) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "wait-visible" && argc == 3) return waitVisible(std::atoi(argv[2]));
  if (command == "wait-hidden" && argc == 3) {
    return waitFor(std::atoi(argv[2]), [](HWND hwnd) { return !shown(hwnd); }) ? 0 : 1;
  }
  if (command == "stays-hidden" && argc == 3) return staysHidden(std::atoi(argv[2]));
  if (command == "differ" && argc == 8) {
    return differ(
        argv[2], argv[3],
        QRect(std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]), std::atoi(argv[7])));
  }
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
  if (command == "geometry") return geometry(hwnd);
  if (command == "click" && argc == 4) return click(hwnd, std::atoi(argv[2]), std::atoi(argv[3]));
  if (command == "close") return PostMessageW(hwnd, WM_CLOSE, 0, 0) ? 0 : 1;
  if (command == "endsession") {
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(hwnd, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer);
    return PostMessageW(hwnd, WM_ENDSESSION, TRUE, 0) ? 0 : 1;
  }
  std::fprintf(stderr,
               "usage: window_probe wait-visible S | wait-hidden S | stays-hidden S | visible | "
               "geometry | shot FILE | click X Y | differ A B X Y W H | close | endsession | "
               "secret KEY VALUE\n");
  return 2;
}
