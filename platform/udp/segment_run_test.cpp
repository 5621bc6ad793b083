/*
 * Checks how segmentRun splits batches, by repeatedly taking one run off the front and recording
 * its length. In the junk case, 60 then 45 makes a run of 2, because the shorter one ends it. Then
 * 70 and 70 make a run of 2, since the longer 169 cannot join, and it goes alone.
 */
#include "platform/udp/segment_run.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform {
namespace {

const Path kA{{Addr::v4(192, 0, 2, 1), 51820}, {}};
const Path kB{{Addr::v4(192, 0, 2, 2), 51820}, {}};
// Same peer as kA but with a known local address, so the paths differ and cannot share a send.
const Path kAFromLo{{Addr::v4(192, 0, 2, 1), 51820}, {Addr::v4(10, 0, 0, 1), 1, true}};

struct Piece {
  size_t size;
  Path path = kA;
};

// Each datagram has no data; segmentRun looks only at sizes and paths.
std::vector<size_t> runs(const std::vector<Piece>& pieces) {
  std::vector<Datagram> batch;
  for (const Piece& p : pieces) batch.push_back(Datagram{nullptr, p.size, p.path});
  std::vector<size_t> out;
  for (std::span<const Datagram> rest(batch); !rest.empty();) {
    size_t n = segmentRun(rest);
    out.push_back(n);
    rest = rest.subspan(n);
  }
  return out;
}

TEST(SegmentRun, SplitsWhereOneSegmentedSendCannotCarryTheDatagrams) {
  struct Case {
    const char* what;
    std::vector<Piece> batch;
    std::vector<size_t> runs;
  };
  // Byte limit: 45 datagrams of 1452 total 65340 bytes, within 65507, while a 46th would make
  // 66792, so it starts its own run.
  const std::vector<Case> cases = {
      {"equal sizes to one path", {{1452}, {1452}, {1452}}, {3}},
      {"a shorter last one joins", {{1452}, {1452}, {100}}, {3}},
      {"a shorter one ends the run", {{1452}, {100}, {100}}, {2, 1}},
      {"a longer one starts a run", {{100}, {1452}, {1452}}, {1, 2}},
      {"junk of mixed sizes, then the initiation", {{60}, {45}, {70}, {70}, {169}}, {2, 2, 1}},
      {"another peer", {{1452}, {1452, kB}, {1452, kB}}, {1, 2}},
      {"another local address", {{1452}, {1452, kAFromLo}}, {1, 1}},
      {"the byte limit", std::vector<Piece>(46, {1452}), {45, 1}},
      {"the segment limit", std::vector<Piece>(70, {100}), {64, 6}},
  };
  for (const Case& c : cases) EXPECT_EQ(runs(c.batch), c.runs) << c.what;
}

}  // namespace
}  // namespace platform
