/*
 * Forks a child that saves four states in an endless loop, kills it with SIGKILL after a random
 * delay, and checks that the file then equals the encoding of one of those states exactly.
 * Twenty-five rounds run, and the fixed seed 7 repeats the same delays on every run.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "service/state.h"
#include "service/test_dir.h"

namespace service {
namespace {

namespace fs = std::filesystem;

std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A process killed at any point of a save leaves one of the states it saved, never a torn file.
TEST(StateSave, KilledInTheMiddleOfSavesLeavesAWholeState) {
  testing::TestDir dir;
  const fs::path path = dir.path() / "state.json";
  std::vector<State> states;
  for (int i = 0; i < 4; ++i) {
    // Conf lengths of 2000, 5000, 8000 and 11000 bytes make each save large and give each state a
    // different size, so a partly written or mixed file matches none of the encodings.
    states.push_back({.want = i % 2 == 0,
                      .conf = std::string(2000 + 3000 * i, char('a' + i)),
                      .ports = std::to_string(i),
                      .fallbackUntil = i});
  }
  // The first save happens before any kill, so every round starts from a file that already exists
  // and is whole.
  save(path, states[0]);
  std::mt19937 rng(7);
  for (int round = 0; round < 25; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child never leaves this loop; SIGKILL is the only way it ends.
      for (size_t i = 0;; ++i) save(path, states[i % states.size()]);
    }
    // Waits between 200 and 3199 microseconds, so kills land at different points of a save.
    std::this_thread::sleep_for(std::chrono::microseconds(200 + rng() % 3000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::string text = fileText(path);
    bool whole = std::any_of(states.begin(), states.end(),
                             [&](const State& s) { return encodeState(s) == text; });
    ASSERT_TRUE(whole) << "round " << round << ": " << text.size() << " bytes";
  }
}

}  // namespace
}  // namespace service
