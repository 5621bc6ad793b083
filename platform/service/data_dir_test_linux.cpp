/*
 * Tests how the service data folder is created, checked and removed on Linux, and how a file in it
 * is replaced. A new folder must get owner-only access, and an existing folder of ours must be
 * reset to it. A link, a file or another user's folder at the path must be refused and left
 * untouched. Removal must delete links themselves and never what they point to. Each test works
 * under a folder named after the process id, removed before and after.
 */
#include "platform/service/data_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

namespace platform {
namespace {

namespace fs = std::filesystem;

class DataDir : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("korvid-datadir-" + std::to_string(::getpid()));
    // Clears whatever an earlier run with the same process id left behind.
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  static unsigned mode(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path root_;
};

TEST_F(DataDir, CreatedForOwnerOnlyWithParentsAndAnExistingOneGetsItAgain) {
  fs::path dir = root_ / "lib" / "veltrano";
  EXPECT_FALSE(checkServiceDataDir(dir));  // checking makes nothing
  ASSERT_TRUE(createServiceDataDir(dir));
  EXPECT_TRUE(checkServiceDataDir(dir));
  EXPECT_EQ(mode(dir), 0700u);
  ::chmod(dir.c_str(), 02777);
  ASSERT_TRUE(createServiceDataDir(dir));
  EXPECT_EQ(mode(dir), 0700u);
  EXPECT_EQ(serviceDataDir(), fs::path("/var/lib/veltrano"));
}

// Someone else made the path first: the service must not write its key into what they control,
// nor walk it on removal.
TEST_F(DataDir, AnExistingPathThatIsNotAFolderOfOursIsRefusedAndLeftAsItIs) {
  const fs::path dir = root_ / "veltrano", elsewhere = root_ / "elsewhere";
  auto theirs = [](const fs::path& file) { std::ofstream(file) << "theirs"; };
  struct Case {
    const char* what;
    std::function<void()> make;
    fs::path kept;  // must keep its content, and its folder its mode
    bool needsRoot = false;
  } cases[] = {
      {"a link to a folder",
       [&] {
         fs::create_directories(elsewhere);
         theirs(elsewhere / "file");
         fs::create_directory_symlink(elsewhere, dir);
       },
       elsewhere / "file"},
      {"a file", [&] { theirs(dir); }, dir},
      {"a folder of another user",
       [&] {
         fs::create_directory(dir);
         theirs(dir / "file");
         ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
       },
       dir / "file", true},
  };
  bool skipped = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A case that needs root is passed over by itself so the other cases still run, and the skip
    // is reported once after the loop.
    if (c.needsRoot && ::geteuid() != 0) {
      skipped = true;
      continue;
    }
    // Each case starts from an empty root, so one case's leftovers cannot make the next one pass.
    fs::remove_all(root_);
    fs::create_directories(root_);
    c.make();
    ::chmod(c.kept.parent_path().c_str(), 0777);
    EXPECT_FALSE(checkServiceDataDir(dir));
    auto st = createServiceDataDir(dir);
    EXPECT_FALSE(st);
    if (!st) {
      EXPECT_NE(st.error().text().find("папка данных службы"), std::string::npos)
          << st.error().text();
    }
    EXPECT_EQ(mode(c.kept.parent_path()), 0777u);
    (void)removeServiceDataDir(dir);
    EXPECT_EQ(read(c.kept), "theirs");
  }
  if (skipped) GTEST_SKIP() << "a folder of another user needs root to be made";
}

TEST_F(DataDir, RemovalTakesLinksThemselvesAndNeverWhatTheyPointTo) {
  const fs::path dir = root_ / "veltrano", outside = root_ / "outside";
  fs::create_directories(dir / "update" / "deep");
  fs::create_directories(outside / "keep");
  std::ofstream(dir / "state.json") << "{}";
  std::ofstream(dir / "update" / "deep" / "setup.exe") << "x";
  std::ofstream(outside / "file") << "precious";
  fs::create_directory_symlink(outside, dir / "update" / "to-outside");
  // A folder link deep inside and a file link at the top must both go as links, not through them.
  fs::create_symlink(outside / "file", dir / "file-link");

  ASSERT_TRUE(removeServiceDataDir(dir));
  // symlink_status is used so that a dangling link left behind would still count as present.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir)));
  EXPECT_EQ(read(outside / "file"), "precious");
  EXPECT_TRUE(fs::is_directory(outside / "keep"));

  // The data folder itself a link: the link goes, its target stays whole.
  fs::create_directory_symlink(outside, dir);
  ASSERT_TRUE(removeServiceDataDir(dir));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir)));
  EXPECT_EQ(read(outside / "file"), "precious");

  EXPECT_TRUE(removeServiceDataDir(dir));  // nothing left to remove
}

TEST_F(DataDir, ReplaceFileSwapsContentWholeAndAFailureKeepsTheOld) {
  fs::create_directories(root_);
  fs::path target = root_ / "state.json", tmp = root_ / "state.json.tmp";
  ASSERT_TRUE(replaceFile(target, tmp, "first, longer content"));
  ASSERT_TRUE(replaceFile(target, tmp, "second"));
  EXPECT_EQ(read(target), "second");
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_EQ(mode(target), 0600u);

  fs::create_directories(tmp);  // the temporary file cannot be opened
  EXPECT_FALSE(replaceFile(target, tmp, "third"));
  // The target still reads as the earlier content, so the failed write never reached it.
  EXPECT_EQ(read(target), "second");
}

}  // namespace
}  // namespace platform
