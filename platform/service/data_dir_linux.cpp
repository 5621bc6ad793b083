#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/service/data_dir.h"

namespace platform {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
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

base::Error refused(const std::filesystem::path& dir, std::string_view why) {
  return base::Error("папка данных службы " + dir.string() + " отвергнута: " + std::string(why));
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// The names in the open folder `fd`, read whole before anything in it is removed.
base::Result<std::vector<std::string>> entries(int fd) {
  Fd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));  // the reader closes the descriptor it is given
  if (copy.get() < 0) return base::fail(base::lastSystemError());
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(copy.get()));
  if (!dir) return base::fail(base::lastSystemError());
  (void)copy.release();
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir.get())) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

// The folder `dir` opened itself, never through a link, when it is a real folder of the user the
// service runs as (root); a link, a file or a folder of another user is refused.
base::Result<Fd> openOurs(const std::filesystem::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0 && (errno == ELOOP || errno == ENOTDIR))
    return base::fail(refused(dir, "это ссылка или файл, а не папка"));
  if (fd.get() < 0) return base::fail(base::lastSystemError());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return base::fail(base::lastSystemError());
  if (st.st_uid != ::geteuid())
    return base::fail(refused(dir, "её владелец — другой пользователь"));
  return fd;
}

base::Status removeAt(int parent, const char* name);

// Empties the open folder `fd`. Everything is reached relative to an open parent and unlinkat
// removes a link itself, so a link, even one swapped in meanwhile, is never followed.
base::Status removeContents(int fd) {
  auto names = entries(fd);
  if (!names) return base::fail(names.error());
  base::Status result;
  for (const std::string& n : *names) {
    if (auto st = removeAt(fd, n.c_str()); !st && result) result = st;
  }
  return result;
}

base::Status removeAt(int parent, const char* name) {
  if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return {};
  if (errno != EISDIR) return base::fail(base::lastSystemError());
  Fd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return base::fail(base::lastSystemError());
  base::Status result = removeContents(fd.get());
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && result) {
    result = base::fail(base::lastSystemError());
  }
  return result;
}

}  // namespace

std::filesystem::path serviceDataDir() {
  return "/var/lib/veltrano";
}

base::Status createServiceDataDir(const std::filesystem::path& dir) {
  // Parents first, so the folder itself is always made with its protective mode.
  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return base::fail(base::lastSystemError());
  // Whoever made it: checked and set again through one handle of the folder itself, so nothing
  // can be swapped in between.
  auto fd = openOurs(dir);
  if (!fd) return base::fail(fd.error());
  if (::fchmod(fd->get(), 0700) != 0) return base::fail(base::lastSystemError());
  return {};
}

base::Status checkServiceDataDir(const std::filesystem::path& dir) {
  auto fd = openOurs(dir);
  if (!fd) return base::fail(fd.error());
  return {};
}

base::Status removeServiceDataDir(const std::filesystem::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0)
    return errno == ENOENT ? base::Status{} : base::fail(base::lastSystemError());
  // A link goes by itself; anything else that is not a folder of ours is left to its owner.
  if (S_ISLNK(st.st_mode))
    return ::unlink(dir.c_str()) == 0 ? base::Status{} : base::fail(base::lastSystemError());
  auto fd = openOurs(dir);
  if (!fd) return base::fail(fd.error());
  base::Status result = removeContents(fd->get());
  if (::rmdir(dir.c_str()) != 0 && result) result = base::fail(base::lastSystemError());
  return result;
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
