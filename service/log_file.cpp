/*
 * Writes timestamped event lines to an append-mode file and installs it as the base::log sink.
 * When a line would push the file past the limit, the file is first renamed to the ".1" file. The
 * size comes from the existing file on each open and is then tracked by the bytes written, under
 * one mutex.
 */
#include "service/log_file.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "base/log.h"
#include "platform/service/data_dir.h"

namespace service {
namespace {

// At most `max` bytes of `s`, not ending inside a UTF-8 sequence.
std::string_view cut(std::string_view s, size_t max) {
  if (s.size() <= max) return s;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

}  // namespace

std::string logTime(std::chrono::system_clock::time_point t) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  char text[32];
  size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S ", &utc);
  return std::string(text, n);
}

LogFile::LogFile(std::filesystem::path path, uintmax_t limit)
    : path_(std::move(path)), limit_(limit) {}

bool LogFile::open() {
  if (out_.is_open()) return true;
  std::error_code ec;
  uintmax_t size = std::filesystem::file_size(path_, ec);
  out_.open(path_, std::ios::binary | std::ios::app);
  // A missing file gives an error and counts as empty.
  size_ = ec ? 0 : size;
  return out_.is_open();
}

void LogFile::write(std::string_view event) {
  std::string line = logTime(std::chrono::system_clock::now());
  line.append(cut(event, kMaxEvent));
  line += '\n';
  std::lock_guard lock(mu_);
  if (!open()) return;
  // A file of size 0 is never rotated, so a single line longer than the limit is still written.
  if (size_ > 0 && size_ + line.size() > limit_) {
    out_.close();
    std::filesystem::path older = path_;
    older += ".1";
    std::error_code ec;
    std::filesystem::remove(older, ec);
    std::filesystem::rename(path_, older, ec);
    if (!open()) return;
  }
  out_.write(line.data(), static_cast<std::streamsize>(line.size()));
  out_.flush();
  size_ += line.size();
}

ServiceLog::ServiceLog(const std::filesystem::path& path) : file_(path) {
  // Without its own data folder, the sink skips the file and writes only to stderr, and only off
  // Windows.
  const bool ours = platform::createServiceDataDir(path.parent_path()).has_value();
  base::setLogSink([this, ours](std::string_view event) {
    if (ours) file_.write(event);
#ifndef _WIN32
    std::fprintf(stderr, "%.*s\n", static_cast<int>(event.size()), event.data());
#endif
  });
}

ServiceLog::~ServiceLog() {
  base::setLogSink(nullptr);
}

}  // namespace service
