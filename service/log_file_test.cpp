/*
 * Tests LogFile and base::log through their visible effects. The LogFile tests check that events
 * are appended as timestamped lines, that the log moves to a ".1" file when the size bound would
 * be passed, that only two files are kept, and that an overlong event is cut without splitting a
 * UTF-8 character. The Log test checks that base::log reaches only the sink that is currently set,
 * that an exception thrown by the sink is not passed to the caller, and what text logException
 * writes.
 */
#include "service/log_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "base/log.h"
#include "service/test_dir.h"

namespace service {
namespace {

// Each line comes back without its line feed. A file that is missing or unreadable gives an empty
// vector.
std::vector<std::string> lines(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(LogFile, KeepsTwoBoundedFilesOfTimedLines) {
  testing::TestDir dir;
  const auto path = dir.path() / "korvid.log";
  auto older = path;
  older += ".1";
  // each line is 20 bytes of time, 16 of event and a line feed: three fit into 120 bytes
  LogFile log(path, 120);
  // At three events per file, the writes form the groups 0–2, 3–5 and 6–7. The first group is
  // gone, ".1" holds 3–5, and the current file holds 6–7.
  for (int i = 0; i < 8; ++i) log.write("событие " + std::to_string(i));

  const auto newest = lines(path);
  ASSERT_EQ(newest.size(), 2u);
  EXPECT_TRUE(newest[1].ends_with(" событие 7"));
  EXPECT_TRUE(
      std::regex_match(newest[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d событие 6)")))
      << newest[0];
  EXPECT_EQ(lines(older).size(), 3u);
  EXPECT_TRUE(lines(older)[0].ends_with(" событие 3"));
  EXPECT_LE(std::filesystem::file_size(path), 120u);
  EXPECT_LE(std::filesystem::file_size(older), 120u);

  // a second writer (the service started again) goes on where the file ends
  LogFile(path, 120).write("событие 8");
  EXPECT_EQ(lines(path).size(), 3u);
}

TEST(LogFile, AnOverlongEventIsCutOnACharacterBoundary) {
  testing::TestDir dir;
  LogFile log(dir.path() / "korvid.log");
  // The two-byte "ж" starts at byte kMaxEvent − 1, so it crosses the kMaxEvent mark. Only the a's
  // before it may remain, and the tail goes too.
  log.write(std::string(LogFile::kMaxEvent - 1, 'a') + "ж" + "tail");
  const auto written = lines(dir.path() / "korvid.log");
  ASSERT_EQ(written.size(), 1u);
  // Skipping 20 bytes drops the timestamp and its space.
  EXPECT_EQ(written[0].substr(20), std::string(LogFile::kMaxEvent - 1, 'a'));
}

TEST(Log, GoesToTheSinkWhileOneIsSet) {
  std::vector<std::string> seen;
  // No sink is set yet, so this event must not appear in `seen`, and neither must "после" after
  // the sink is cleared.
  base::log("до");
  base::setLogSink([&](std::string_view e) { seen.emplace_back(e); });
  base::log("во время");
  base::setLogSink([](std::string_view) { throw std::runtime_error("диск полон"); });
  base::log("не записано");  // a failing sink is not the caller's fault
  base::setLogSink([&](std::string_view e) { seen.emplace_back(e); });
  try {
    throw std::runtime_error("boom");
  } catch (...) {
    base::logException("сбой");
  }
  try {
    throw 7;
  } catch (...) {
    // The thrown value is not a std::exception, so logException writes its generic "unknown type"
    // text after the prefix.
    base::logException("сбой");
  }
  base::setLogSink(nullptr);
  base::log("после");
  EXPECT_EQ(seen, (std::vector<std::string>{"во время", "сбой: boom",
                                            "сбой: исключение неизвестного типа"}));
}

}  // namespace
}  // namespace service
