// update_download [MiB] [runs]: the service's download and hash throughput on loopback against
// `curl` writing the same file plus `sha256sum` over it. Prints MB/s of each (best of the runs)
// and their ratio.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "lab/update_server/update_server.h"
#include "service/self_update_download.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Runs a shell command; its time in seconds, or a negative number when it failed.
double timed(const std::string& command) {
  auto start = Clock::now();
  // std::system returns 0 only when the shell ran and the command exited with status 0.
  return std::system(command.c_str()) == 0 ? seconds(start) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  // mib << 20 is the size in bytes, so 256 MiB is 268,435,456 bytes.
  std::string installer(mib << 20, '\0');
  uint64_t x = 88172645463325252ull;  // xorshift: bytes no layer can compress
  for (size_t i = 0; i < installer.size(); i += 8) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    std::memcpy(installer.data() + i, &x, std::min<size_t>(8, installer.size() - i));
  }
  // Port 0 lets the system pick a free port, which is read back below through port().
  auto server = lab::UpdateServer::start("127.0.0.1:0", installer, "1.1.25", 10030);
  if (!server) return std::fprintf(stderr, "%s\n", server.error().text().c_str()), 1;
  const std::string url =
      "http://127.0.0.1:" + std::to_string((*server)->port()) + "/app/veltrano-setup.exe";
  // The release carries the server's own sha256, so the download is checked against the bytes the
  // server serves.
  const service::Release release{.build = 10030,
                                 .size = int64_t(installer.size()),
                                 .sha256 = (*server)->release()["sha256"],
                                 .url = url};
  // This copy of the bytes is released before the timed runs.
  installer.clear();
  installer.shrink_to_fit();

  // The pid in the name keeps simultaneous runs from sharing files.
  const fs::path dir =
      fs::temp_directory_path() / ("update_download." + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path ours = dir / "ours.exe", theirs = dir / "curl.exe";
  // Each best starts far above any real time, so the first run replaces it.
  double best = 1e9, bestCurl = 1e9, bestSum = 1e9, bestBoth = 1e9;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    auto done = service::download(release, ours, [](const std::string&) {}, {});
    if (!done) return std::fprintf(stderr, "download: %s\n", done.error().text().c_str()), 1;
    best = std::min(best, seconds(start));
    // Removing the file makes every run download from scratch.
    fs::remove(ours);

    double curl = timed("curl -sS -o '" + theirs.string() + "' '" + url + "'");
    double sum = timed("sha256sum '" + theirs.string() + "' >/dev/null");
    if (curl < 0 || sum < 0) return std::fprintf(stderr, "curl or sha256sum failed\n"), 1;
    bestCurl = std::min(bestCurl, curl);
    bestSum = std::min(bestSum, sum);
    // bestBoth is the best per-run sum, which can exceed bestCurl plus bestSum when their bests
    // come from different runs.
    bestBoth = std::min(bestBoth, curl + sum);
    fs::remove(theirs);
  }
  fs::remove_all(dir);
  // These are decimal megabytes: 256 MiB is 268.4 MB, so a best of 2 s prints 134.2 MB/s.
  const double mb = double(mib << 20) / 1e6;
  std::printf("file: %zu MiB on loopback, best of %d runs\n", mib, runs);
  std::printf("service download+hash   %8.1f MB/s\n", mb / best);
  std::printf("curl -o                 %8.1f MB/s\n", mb / bestCurl);
  std::printf("sha256sum               %8.1f MB/s\n", mb / bestSum);
  std::printf("curl -o + sha256sum     %8.1f MB/s\n", mb / bestBoth);
  // A value above 1 means the service is faster: curl plus sha256sum at 3 s against the service at
  // 2 s prints 1.50.
  std::printf("ratio service / (curl + sha256sum): %.2f\n", bestBoth / best);
  std::printf("ratio service / curl alone:         %.2f\n", bestCurl / best);
  return 0;
}
