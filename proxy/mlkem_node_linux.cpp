/*
 * Runs a node script that uses the npm package mlkem to make key pairs, encapsulate and
 * decapsulate in batches. Each public function puts its inputs into lines of hex fields. runNode
 * writes those lines to a temporary file and runs node through the shell with that file as its
 * standard input. It then parses each output line into byte vectors, one per whitespace-separated
 * hex word. checkShape confirms the line count and every field's length before fixed copies the
 * fields into the key and ciphertext arrays.
 */
#include "proxy/mlkem_node_linux.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>

#include "proxy/test_bytes.h"

namespace proxy::mlkem::testing {
namespace {

using Fields = std::vector<std::vector<uint8_t>>;

constexpr std::string_view kSetupHint = "run scripts/setup.sh";

// The script's command over lines of hex fields. The input goes through a file, so that node's
// output never waits on a pipe nobody reads yet.
base::Result<std::vector<Fields>> runNode(const std::string& command,
                                          const std::vector<Fields>& input = {}) {
  // The package is checked first, so a missing setup gives the setup hint instead of a node error.
  if (!std::filesystem::exists(std::filesystem::path(MLKEM_NPM_DIR) / "node_modules/mlkem")) {
    return base::fail(std::string("the npm package mlkem is missing under " MLKEM_NPM_DIR ": ") +
                      std::string(kSetupHint));
  }
  std::string inputPath = (std::filesystem::temp_directory_path() / "mlkem-node-XXXXXX").string();
  // mkstemp overwrites the XXXXXX in inputPath's own buffer, so inputPath then names the file that
  // was created.
  int fd = ::mkstemp(inputPath.data());
  if (fd < 0) return base::fail("mlkem node: no temporary file");
  std::string text;
  for (const Fields& line : input) {
    for (const auto& field : line) text += proxy::testing::hex(field) + " ";
    text += "\n";
  }
  // A short write counts as a failure. Node is then never run, and the error is returned only
  // after the file is removed.
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  std::string output;
  int status = -1;
  if (written) {
    // The paths are single-quoted, but command goes in unquoted, so it can carry the subcommand
    // and its arguments, such as "keygen 4".
    std::string shell =
        "node '" MLKEM_NODE_SCRIPT "' '" MLKEM_NPM_DIR "' " + command + " < '" + inputPath + "'";
    if (FILE* pipe = ::popen(shell.c_str(), "r")) {
      char buf[65536];
      for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) output.append(buf, n);
      status = ::pclose(pipe);
    }
  }
  // The file is removed on every path that reaches this point, before any of the error returns
  // below.
  std::filesystem::remove(inputPath);
  if (!written) return base::fail("mlkem node: the input was not written");
  // The shell exits with 127 when it cannot find the command. If popen failed, status stays -1,
  // which is not an exit, so the next check reports the failure.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    return base::fail("mlkem node: no node on the PATH: " + std::string(kSetupHint));
  }
  if (status != 0) return base::fail("mlkem node: `" + command + "` failed (see its stderr)");
  std::vector<Fields> lines;
  std::istringstream stream(output);
  for (std::string line; std::getline(stream, line);) {
    Fields fields;
    std::istringstream words(line);
    for (std::string word; words >> word;) fields.push_back(proxy::testing::bytes(word));
    lines.push_back(std::move(fields));
  }
  return lines;
}

// Checks that node answered `count` lines of fields of these sizes.
base::Status checkShape(const std::vector<Fields>& lines, size_t count,
                        std::initializer_list<size_t> sizes) {
  // Each line must hold exactly as many fields as sizes lists, each of the matching length. For
  // encap that is a 1088-byte field, then a 32-byte one.
  bool ok = lines.size() == count && std::ranges::all_of(lines, [&](const Fields& line) {
              return std::ranges::equal(line, sizes, {}, &std::vector<uint8_t>::size);
            });
  if (!ok) return base::fail("mlkem node: malformed output");
  return {};
}

// Copies without a length check: callers pass only fields that checkShape has sized to exactly N.
template <size_t N>
std::array<uint8_t, N> fixed(const std::vector<uint8_t>& bytes) {
  std::array<uint8_t, N> out;
  std::ranges::copy(bytes, out.begin());
  return out;
}

template <size_t N>
std::vector<uint8_t> vec(const std::array<uint8_t, N>& bytes) {
  return {bytes.begin(), bytes.end()};
}

}  // namespace

base::Result<std::vector<KeyPair>> nodeKeyGen(size_t count) {
  auto lines = runNode("keygen " + std::to_string(count));
  if (!lines) return base::fail(lines.error());
  if (auto shape = checkShape(*lines, count, {kEncapsKeySize, kDecapsKeySize}); !shape) {
    return base::fail(shape.error());
  }
  std::vector<KeyPair> pairs;
  for (const Fields& line : *lines) {
    pairs.push_back({fixed<kEncapsKeySize>(line[0]), fixed<kDecapsKeySize>(line[1])});
  }
  return pairs;
}

base::Result<std::vector<Encapsulation>> nodeEncaps(std::span<const EncapsKey> keys) {
  std::vector<Fields> input;
  for (const EncapsKey& key : keys) input.push_back({vec(key)});
  auto lines = runNode("encap", input);
  if (!lines) return base::fail(lines.error());
  if (auto shape = checkShape(*lines, keys.size(), {kCiphertextSize, 32}); !shape) {
    return base::fail(shape.error());
  }
  std::vector<Encapsulation> out;
  for (const Fields& line : *lines) {
    // Node prints the ciphertext before the shared key, while Encapsulation lists sharedKey first,
    // hence the swapped indices.
    out.push_back({fixed<32>(line[1]), fixed<kCiphertextSize>(line[0])});
  }
  return out;
}

base::Result<std::vector<SharedKey>> nodeDecaps(std::span<const Ciphertext> ciphertexts,
                                                std::span<const DecapsKey> keys) {
  // Line i of the input pairs ciphertext i with key i, so the two spans must be the same length.
  if (ciphertexts.size() != keys.size()) return base::fail("mlkem node: unpaired ciphertexts");
  std::vector<Fields> input;
  for (size_t i = 0; i < keys.size(); ++i) input.push_back({vec(ciphertexts[i]), vec(keys[i])});
  auto lines = runNode("decap", input);
  if (!lines) return base::fail(lines.error());
  if (auto shape = checkShape(*lines, keys.size(), {32}); !shape) return base::fail(shape.error());
  std::vector<SharedKey> out;
  for (const Fields& line : *lines) out.push_back(fixed<32>(line[0]));
  return out;
}

}  // namespace proxy::mlkem::testing
