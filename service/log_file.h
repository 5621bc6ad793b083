// The service's log file in its data folder: one line per event with its UTC time, kept to two
// files of at most `limit` bytes each (the older one with the suffix ".1").
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

namespace service {

class LogFile {
 public:
  static constexpr uintmax_t kLimit = 1 << 20;
  static constexpr size_t kMaxEvent = 2048;

  explicit LogFile(std::filesystem::path path, uintmax_t limit = kLimit);

  // Appends "<time> <event>\n", the event cut to kMaxEvent bytes; when the line would pass the
  // limit the file first becomes the older one. Failures are dropped: nothing else would read
  // them.
  void write(std::string_view event);

 private:
  bool open();

  std::mutex mu_;
  const std::filesystem::path path_;
  const uintmax_t limit_;
  std::ofstream out_;
  uintmax_t size_ = 0;
};

// While it lives, base::log writes to the log file `path` when its folder is the service's own
// (and, on Linux, to stderr for the journal).
class ServiceLog {
 public:
  explicit ServiceLog(const std::filesystem::path& path);
  ~ServiceLog();
  ServiceLog(const ServiceLog&) = delete;
  ServiceLog& operator=(const ServiceLog&) = delete;

 private:
  LogFile file_;
};

// "2026-12-16 01:24:01 " for a time.
std::string logTime(std::chrono::system_clock::time_point t);

}  // namespace service
