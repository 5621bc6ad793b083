#include "proxy/vision_writer.h"

#include <algorithm>
#include <array>

namespace proxy {
namespace {

constexpr std::array<uint8_t, 3> kApplicationData = {0x17, 0x03, 0x03};
// A piece this long leaves no room for the frame's header and the user id: it is cut in two.
constexpr size_t kPieceLimit = kVisionFrameLimit - kVisionFrameHeader - 16;
constexpr size_t kFallbackCut = kVisionFrameLimit / 2;

bool startsApplicationData(std::span<const uint8_t> piece) {
  return piece.size() >= kApplicationData.size() &&
         std::equal(kApplicationData.begin(), kApplicationData.end(), piece.begin());
}

// Whole TLS application-data records and nothing else: the inner TLS is past its handshake.
bool isCompleteRecords(std::span<const uint8_t> data) {
  while (!data.empty()) {
    if (data.size() < 5 || !startsApplicationData(data)) return false;
    size_t length = size_t{data[3]} << 8 | data[4];
    if (length == 0 || data.size() < 5 + length) return false;
    data = data.subspan(5 + length);
  }
  return true;
}

// Pieces of at most a frame's size; the filter sees these.
std::vector<std::span<const uint8_t>> cut(std::span<const uint8_t> data) {
  std::vector<std::span<const uint8_t>> pieces;
  for (size_t at = 0; at < data.size(); at += kVisionFrameLimit)
    pieces.push_back(data.subspan(at, std::min(kVisionFrameLimit, data.size() - at)));
  return pieces;
}

// A piece too long for a frame splits at its last record start if that is a sensible place.
std::vector<std::span<const uint8_t>> fitFrames(std::vector<std::span<const uint8_t>> pieces) {
  std::vector<std::span<const uint8_t>> out;
  for (auto piece : pieces) {
    if (piece.size() < kPieceLimit) {
      out.push_back(piece);
      continue;
    }
    auto last =
        std::find_end(piece.begin(), piece.end(), kApplicationData.begin(), kApplicationData.end());
    size_t at = static_cast<size_t>(last - piece.begin());
    if (last == piece.end() || at < kVisionFrameLimit - kPieceLimit || at > kPieceLimit)
      at = kFallbackCut;
    out.push_back(piece.first(at));
    out.push_back(piece.subspan(at));
  }
  return out;
}

}  // namespace

VisionWriter::VisionWriter(const UserId& user, TrafficState& traffic, Random random)
    : user_(user), traffic_(traffic), random_(std::move(random)) {}

void VisionWriter::frame(std::vector<uint8_t>& out, VisionCommand command,
                         std::span<const uint8_t> content, bool longPadding) {
  if (!userSent_) out.insert(out.end(), user_.begin(), user_.end());
  userSent_ = true;
  appendFrame(out, command, content, paddingLength(content.size(), longPadding, random_));
}

VisionWriter::Shaped VisionWriter::shape(std::span<const uint8_t> data) {
  Shaped shaped;
  if (data.empty()) {
    frame(shaped.bytes, VisionCommand::more, {}, true);
    return shaped;
  }
  traffic_.filter(data);
  auto state = traffic_.view();
  bool complete = isCompleteRecords(data);
  auto pieces = fitFrames(cut(data));
  bool longPadding = state.isTls;
  auto ending = state.enableDirect ? VisionCommand::direct : VisionCommand::end;
  for (size_t i = 0; i < pieces.size(); ++i) {
    bool last = i + 1 == pieces.size();
    if (state.isTls && complete && startsApplicationData(pieces[i])) {
      // The inner TLS is past its handshake: the padding ends with this write.
      shaped.thenDirect = state.enableDirect;
      frame(shaped.bytes, last ? ending : VisionCommand::more, pieces[i], true);
      padding_ = longPadding = false;
    } else if (!state.isTls12OrAbove && state.budget <= 1) {
      // Not TLS, or no ServerHello while the budget lasted: end now, the rest goes unframed.
      frame(shaped.bytes, VisionCommand::end, pieces[i], longPadding);
      padding_ = false;
      for (auto rest : std::span(pieces).subspan(i + 1))
        shaped.bytes.insert(shaped.bytes.end(), rest.begin(), rest.end());
      break;
    } else {
      frame(shaped.bytes, last && !padding_ ? ending : VisionCommand::more, pieces[i], longPadding);
    }
  }
  return shaped;
}

}  // namespace proxy
