/*
 * Tests the state codec and the file functions. encodeState writes keys in a fixed order and
 * leaves out empty optional fields. decodeState starts from a zero State, keeps each field whose
 * value has the right type, and takes nothing from text that is not a complete object. The
 * StateFile fixture uses a path one folder below a fresh test folder, so save has to create that
 * folder itself.
 */
#include "service/state.h"

#include <gtest/gtest.h>

#include <fstream>

#include "service/test_dir.h"

namespace service {
namespace {

namespace fs = std::filesystem;

class StateFile : public ::testing::Test {
 protected:
  std::string fileText() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void writeText(const std::string& text) {
    fs::create_directories(path_.parent_path());
    std::ofstream(path_, std::ios::binary) << text;
  }

  // dir_ must stay declared before path_: members are initialized in declaration order, and path_
  // reads dir_.path().
  testing::TestDir dir_;
  const fs::path path_ = dir_.path() / "veltrano" / "state.json";
};

// Every field is set, and conf and fallback hold quotes and a newline, so the expected encoding
// checks escaping as well as key order.
const State kFull{.want = true,
                  .conf = "[interface]\nkey=\"x\"",
                  .ports = "443,8443",
                  .fallback = R"({"alt":{"port":1},"hint":"fb"})",
                  .fallbackUntil = 1'700'021'600,
                  .fallbackAlt = true};

TEST(StateCodec, WritesKeysInRecordOrderAndLeavesOutEmptyOptionalFields) {
  EXPECT_EQ(encodeState({}), R"({"want":false,"conf":"","ports":""})");
  EXPECT_EQ(
      encodeState(kFull),
      R"({"want":true,"conf":"[interface]\nkey=\"x\"","ports":"443,8443",)"
      R"("fb":"{\"alt\":{\"port\":1},\"hint\":\"fb\"}","fb_until":1700021600,"fb_alt":true})");
  EXPECT_EQ(decodeState(encodeState(kFull)), kFull);
  // A negative fallbackUntil must come back unchanged, so the number is written and read as
  // signed.
  State negative{.want = true, .conf = "c", .fallbackUntil = -5};
  EXPECT_EQ(decodeState(encodeState(negative)), negative);
}

TEST(StateCodec, DecodesWhatItCanOverTheZeroState) {
  struct Case {
    const char* text;
    State want;
  } cases[] = {
      {"", {}},
      {"not json", {}},
      {R"(["want",true])", {}},
      {R"({"want":true,"conf":"c")", {}},  // cut short: nothing is taken
      {R"({"want":true,"conf":"c","other":[1,2]})", {.want = true, .conf = "c"}},
      {R"({"want":"yes","conf":"c","ports":7})", {.conf = "c"}},
      {R"({"want":true,"conf":null,"fb_until":1.5,"fb_alt":true})",
       {.want = true, .fallbackAlt = true}},
      {R"({"conf":"c","fb_until":18446744073709551615})", {.conf = "c"}},
      {R"({"conf":"a","conf":"b"})", {.conf = "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeState(c.text), c.want) << c.text;
}

TEST_F(StateFile, MissingOrUnreadableFileIsTheZeroState) {
  EXPECT_EQ(load(path_), State{});
  writeText("{\"want\":tru");
  EXPECT_EQ(load(path_), State{});
  fs::remove(path_);
  // With a folder in the file's place, reading fails, and load still gives the zero state.
  fs::create_directories(path_);  // a folder where the file should be
  EXPECT_EQ(load(path_), State{});
}

TEST_F(StateFile, SaveCreatesTheFolderAndReplacesTheFileWhole) {
  save(path_, kFull);
  EXPECT_EQ(fileText(), encodeState(kFull));
  EXPECT_EQ(load(path_), kFull);
  State shorter{.conf = "c"};
  save(path_, shorter);
  // The shorter save must not leave the tail of the longer content behind.
  EXPECT_EQ(fileText(), encodeState(shorter));  // no tail of the longer content
  EXPECT_FALSE(fs::exists(path_.string() + ".tmp"));
}

#ifndef _WIN32
TEST_F(StateFile, AFolderThatIsNotTheServicesOwnIsNeitherReadNorWritten) {
  const fs::path theirs = dir_.path() / "theirs";
  fs::create_directories(theirs);
  std::ofstream(theirs / "state.json", std::ios::binary) << encodeState(kFull);
  // Makes the state folder a symlink to another folder: load must return the zero state, and save
  // must leave the other folder's file as it was.
  fs::create_directory_symlink(theirs, path_.parent_path());
  EXPECT_EQ(load(path_), State{});
  save(path_, State{.conf = "c"});
  std::ifstream in(theirs / "state.json", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), encodeState(kFull));
}
#endif

TEST_F(StateFile, FailedSaveKeepsThePreviousFile) {
  save(path_, kFull);
  // A folder at path + ".tmp" makes the temporary write fail; the load afterwards shows that the
  // earlier file survived.
  fs::create_directories(path_.string() + ".tmp");  // the temporary file cannot be written
  save(path_, State{});
  EXPECT_EQ(load(path_), kFull);
}

}  // namespace
}  // namespace service
