/*
 * Checks readOffer against a well-typed description, many malformed ones, and one cut at the size
 * cap. It also checks offerPassesChecks against a table of single changes made to one release that
 * passes.
 */
#include "service/self_update_offer.h"

#include <gtest/gtest.h>

namespace service {
namespace {

// The unknown members "pct" and "extra" are ignored, the "linux" entry only has to be well typed,
// and the text after the closing brace is never read.
TEST(ReadOffer, TakesTheWindowsEntryOfAWellTypedDescription) {
  auto offer =
      readOffer(R"({"linux":{"build":1},"windows":{"version":"1.2.0","build":10030,"size":5,)"
                R"("sha256":"AB","url":"http://u/app/x","pct":37,"extra":[1]}} trailing ignored)");
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->version, "1.2.0");
  EXPECT_EQ(offer->build, 10030);
  EXPECT_EQ(offer->size, 5);
  EXPECT_EQ(offer->sha256, "AB");
  EXPECT_EQ(offer->url, "http://u/app/x");
}

TEST(ReadOffer, RefusesWhatIsNotADescription) {
  // These fail for different reasons. "" and "{" do not parse, "[]" and "null" are not objects,
  // and the "linux"-only case and "windows":null leave no windows entry. The rest have an entry
  // that is not an object or a member of the wrong type, and "linux":5 refuses even though its
  // windows entry is fine.
  for (const char* text : {
           "",
           "[]",
           "null",
           "{",
           R"({"linux":{}})",
           R"({"windows":null})",
           R"({"windows":5})",
           R"({"windows":{},"linux":5})",
           R"({"windows":{"build":"10030"}})",
           R"({"windows":{"build":1.5}})",
           R"({"windows":{"size":9223372036854775808}})",
           R"({"windows":{"url":7}})",
           R"({"windows":{"sha256":false}})",
       }) {
    EXPECT_FALSE(readOffer(text)) << text;
  }
}

TEST(ReadOffer, ReadsOnlyWhatTheCapLetThrough) {
  // The caller hands over kOfferCap bytes at most: an object cut there is not a description.
  std::string whole = R"({"windows":{"build":10030,"pad":")" + std::string(kOfferCap, 'x') + "\"}}";
  EXPECT_TRUE(readOffer(whole));
  EXPECT_FALSE(readOffer(std::string_view(whole).substr(0, kOfferCap)));
}

TEST(OfferChecks, PrefixHashLengthAndSizeBounds) {
  const std::string base = "http://127.0.0.1:18082";
  const Release good{.build = 10030,
                     .size = 1,
                     .sha256 = std::string(64, 'a'),
                     .url = base + "/app/veltrano-setup.exe"};
  EXPECT_TRUE(offerPassesChecks(good, base));
  struct Case {
    const char* name;
    Release release;
    bool passes;
  };
  // Copies `good` and applies one change to it, so each case differs from a passing release in one
  // field only.
  auto with = [&](auto change) {
    Release r = good;
    change(r);
    return r;
  };
  const Case cases[] = {
      {"other host", with([](Release& r) { r.url = "http://127.0.0.2:18082/app/x.exe"; }), false},
      {"longer port", with([](Release& r) { r.url = "http://127.0.0.1:180820/app/x.exe"; }), false},
      {"other scheme", with([](Release& r) { r.url = "https://127.0.0.1:18082/app/x.exe"; }),
       false},
      {"letter case", with([](Release& r) { r.url = "HTTP://127.0.0.1:18082/app/x.exe"; }), false},
      {"outside /app/", with([&](Release& r) { r.url = base + "/apps/x.exe"; }), false},
      {"the folder itself", with([&](Release& r) { r.url = base + "/app/"; }), true},
      {"hash of 63", with([](Release& r) { r.sha256.pop_back(); }), false},
      {"hash of 65", with([](Release& r) { r.sha256 += "a"; }), false},
      {"size 0", with([](Release& r) { r.size = 0; }), false},
      {"size -1", with([](Release& r) { r.size = -1; }), false},
      {"size 300 MiB", with([](Release& r) { r.size = 314'572'800; }), true},
      {"size 300 MiB + 1", with([](Release& r) { r.size = 314'572'801; }), false},
  };
  for (const auto& c : cases) EXPECT_EQ(offerPassesChecks(c.release, base), c.passes) << c.name;
}

}  // namespace
}  // namespace service
