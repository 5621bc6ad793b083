// A stand-in bridge library with the seven exports. Without a script it behaves like a service
// that connects at once; the folder named by VELTRANO_FAKE_ZERV_DIR scripts it:
//   on_error     zervOn fails with this message (result 1)
//   on_gate      while this file exists, zervOn waits (the test removes it to let it go on)
//   get_gate     the same for zervGet
//   stats        the statistics text while on ("{now}" becomes the unix time)
//   update       zervUpdate's result (default 1: the service does not know the command)
//   update_error the bridge's message after a negative zervUpdate result
//   upd          zervUpdState's text
// and it records each connect's arguments in on_conf, on_ports, on_fb, and every call in calls.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#if defined(_WIN32)
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#else
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

std::mutex mutex;
bool on = false;
std::string lastError;
std::atomic<long> live{0};
std::atomic<long> getCalls{0};

std::string dir() {
  const char* d = std::getenv("VELTRANO_FAKE_ZERV_DIR");
  return d ? d : "";
}

std::optional<std::string> readScript(const char* name) {
  if (dir().empty()) return std::nullopt;
  std::ifstream in(dir() + "/" + name, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeRecord(const char* name, const std::string& text, bool append) {
  if (dir().empty()) return;
  std::ofstream out(dir() + "/" + name,
                    append ? std::ios::app | std::ios::binary : std::ios::binary);
  out << text;
}

// Looks without opening the file: an open file cannot be deleted on Windows.
void waitForGate(const char* name) {
  std::error_code error;
  while (!dir().empty() && std::filesystem::exists(dir() + "/" + name, error)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

char* give(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(out, text.c_str(), text.size() + 1);
  ++live;
  return out;
}

std::string nowText() {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count());
}

}  // namespace

FAKE_EXPORT int32_t zervOn(char* conf, char* ports, char* fb) {
  waitForGate("on_gate");
  std::lock_guard lock(mutex);
  writeRecord("calls", "on\n", true);
  writeRecord("on_conf", conf, false);
  writeRecord("on_ports", ports, false);
  writeRecord("on_fb", fb, false);
  if (auto error = readScript("on_error"); error && !error->empty()) {
    lastError = *error;
    return 1;
  }
  on = true;
  lastError.clear();
  return 0;
}

FAKE_EXPORT void zervOff() {
  std::lock_guard lock(mutex);
  writeRecord("calls", "off\n", true);
  on = false;
}

FAKE_EXPORT char* zervGet() {
  ++getCalls;
  waitForGate("get_gate");
  std::lock_guard lock(mutex);
  if (!on) return give("");
  std::string stats = readScript("stats").value_or(
      "endpoint=127.0.0.1:51820\nlast_handshake_time_sec={now}\nrx_bytes=0\ntx_bytes=0\n");
  for (size_t at; (at = stats.find("{now}")) != std::string::npos;) stats.replace(at, 5, nowText());
  return give(stats);
}

FAKE_EXPORT int32_t zervUpdate() {
  const int32_t result = std::atoi(readScript("update").value_or("1").c_str());
  if (result < 0) {
    std::lock_guard lock(mutex);
    lastError = readScript("update_error").value_or("");
  }
  return result;
}

FAKE_EXPORT char* zervUpdState() {
  return give(readScript("upd").value_or(""));
}

FAKE_EXPORT char* zervError() {
  std::lock_guard lock(mutex);
  return give(lastError);
}

FAKE_EXPORT void zervFree(char* text) {
  if (!text) return;
  --live;
  std::free(text);
}

// For tests: texts handed out and not yet given back.
FAKE_EXPORT long fakeZervLiveTexts() {
  return live.load();
}

// For tests: zervGet calls so far.
FAKE_EXPORT long fakeZervGets() {
  return getCalls.load();
}
