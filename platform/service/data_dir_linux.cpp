#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/service/data_dir.h"

namespace platform {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now so a failing close (a late write error) is seen.
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

base::Status writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(base::lastSystemError());
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

std::filesystem::path serviceDataDir() {
  return "/var/lib/veltrano";
}

base::Status createServiceDataDir(const std::filesystem::path& dir) {
  // Parents first, so the folder itself is always made with its protective mode; an existing
  // folder is left as it is.
  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return base::fail(base::lastSystemError());
  return {};
}

base::Status replaceFile(const std::filesystem::path& target, const std::filesystem::path& tmp,
                         std::string_view content) {
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return base::fail(base::lastSystemError());
  if (auto st = writeAll(fd.get(), content); !st) return st;
  if (::fsync(fd.get()) != 0 || !fd.close()) return base::fail(base::lastSystemError());
  if (::rename(tmp.c_str(), target.c_str()) != 0) return base::fail(base::lastSystemError());
  // The rename itself reaches the disk with the folder's entry.
  Fd parent(::open(target.parent_path().empty() ? "." : target.parent_path().c_str(),
                   O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() >= 0) ::fsync(parent.get());
  return {};
}

}  // namespace platform
