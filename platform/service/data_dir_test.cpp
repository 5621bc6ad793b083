/*
 * Tests the service data folder helpers. A new folder must get owner-only access and have its
 * missing parents made, and an existing folder keeps the mode it has. replaceFile must swap a
 * file's content whole, and a failed write must leave the old content in place. Each test works in
 * a folder named after the process id, which is cleared before and after.
 */
#include "platform/service/data_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace platform {
namespace {

namespace fs = std::filesystem;

class DataDir : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("korvid-datadir-" + std::to_string(::getpid()));
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  static unsigned mode(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    // Masking with 07777 drops the file-type bits, so a folder whose st_mode is 040700 compares as
    // 0700.
    return st.st_mode & 07777;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path root_;
};

TEST_F(DataDir, CreatedForOwnerOnlyWithParentsAndExistingOneKeepsItsMode) {
  fs::path dir = root_ / "lib" / "veltrano";
  ASSERT_TRUE(createServiceDataDir(dir));
  EXPECT_EQ(mode(dir), 0700u);
  ::chmod(dir.c_str(), 0750);
  ASSERT_TRUE(createServiceDataDir(dir));
  EXPECT_EQ(mode(dir), 0750u);
  EXPECT_EQ(serviceDataDir(), fs::path("/var/lib/veltrano"));
}

TEST_F(DataDir, ReplaceFileSwapsContentWholeAndAFailureKeepsTheOld) {
  fs::create_directories(root_);
  fs::path target = root_ / "state.json", tmp = root_ / "state.json.tmp";
  // The longer first content would show up as a leftover tail if the second write did not replace
  // the file whole.
  ASSERT_TRUE(replaceFile(target, tmp, "first, longer content"));
  ASSERT_TRUE(replaceFile(target, tmp, "second"));
  EXPECT_EQ(read(target), "second");
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_EQ(mode(target), 0600u);

  fs::create_directories(tmp);  // the temporary file cannot be opened
  EXPECT_FALSE(replaceFile(target, tmp, "third"));
  EXPECT_EQ(read(target), "second");
}

}  // namespace
}  // namespace platform
