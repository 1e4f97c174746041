// Partner banners: rows, colours, the weighted rotation with a
// seeded random source, the call-to-action check and the hour-long cache.
#include "banners/partner_banner.h"

#include <gtest/gtest.h>

#include <map>

#include "banners/partner_banner_service.h"
#include "platform/log.h"
#include "platform/map_read.h"
#include "support/run_loop.h"

namespace tamlo::banners {
namespace {

using testing::runSync;

// Builds a banner whose title repeats its id, with a web address that passes isOpenableAddress and
// the given weight; colours, label and subtitle stay at their defaults.
PartnerBanner banner(const std::string& id, int64_t weight) {
  PartnerBanner b;
  b.id = id;
  b.title = id;
  b.ctaUrl = "https://example.org/";
  b.weight = weight;
  return b;
}

TEST(PartnerBannerTest, RowsTakeDefaultsAndRefuseWhatTheyCannotRead) {
  // A null cta_label reads as empty, and missing colour fields fall back to the defaults checked
  // below; a missing weight counts as 1.
  const PartnerBanner b = PartnerBanner::fromMap(nlohmann::json{{"id", "b1"},
                                                                {"title", "Plan"},
                                                                {"cta_url", "https://x.org"},
                                                                {"cta_label", nullptr},
                                                                {"platforms", {"linux"}}});
  EXPECT_EQ(b.ctaLabel, "");  // the screen's own words stand in
  EXPECT_EQ(b.background(), 0xFF1A1A2Eu);
  EXPECT_EQ(b.foreground(), 0xFFFFFFFFu);
  EXPECT_EQ(b.weight, 1);
  EXPECT_FALSE(b.subtitle);
  // Each row breaks one rule: no id, no cta_url, a numeric id, or a fractional weight. Each must
  // throw MapReadError, and the row text is streamed so a failure names its case.
  for (const char* broken :
       {R"({"title":"t","cta_url":"u"})", R"({"id":"i","title":"t"})",
        R"({"id":1,"title":"t","cta_url":"u"})", R"({"id":"i","title":"t","cta_url":"u","weight":1.5})"}) {
    EXPECT_THROW(PartnerBanner::fromMap(nlohmann::json::parse(broken)), models::MapReadError) << broken;
  }
}

TEST(PartnerBannerTest, ColoursAreReadAsArgbWithFullOpacityForSixDigits) {
  // Six digits get full alpha 0xFF, and eight digits keep their own alpha (0x80 here). Three
  // digits double each digit, so "#0a3" becomes 0xFF00AA33. Non-hex digits, empty text and nine
  // digits give no colour.
  const std::map<std::string, std::optional<uint32_t>> cases = {
      {"#1A1A2E", 0xFF1A1A2E},   {"1a1a2e", 0xFF1A1A2E}, {"#801A1A2E", 0x801A1A2E},   {"#FFF", 0xFFFFFFFF},
      {"#0a3", 0xFF00AA33},      {"#GG0", std::nullopt}, {"##FFFFFF", 0xFFFFFFFF},    {"#12345", 0x12345},
      {"#GGGGGG", std::nullopt}, {"", std::nullopt},     {"#123456789", std::nullopt}};
  for (const auto& [text, want] : cases) EXPECT_EQ(parseHex(text), want) << text;
  // Colour text that cannot be parsed does not fail; the getters return kDefaultBackground and
  // kDefaultText instead.
  PartnerBanner unreadable = banner("b", 1);
  unreadable.bgColor = "teal";
  unreadable.textColor = "#zz";
  EXPECT_EQ(unreadable.background(), kDefaultBackground);
  EXPECT_EQ(unreadable.foreground(), kDefaultText);
}

TEST(PartnerBannerTest, OnlyWebAddressesAreOpened) {
  // Only http and https are accepted, in any letter case, and they need something after "//".
  // Other schemes, bare text and the empty string are refused.
  const std::map<std::string, bool> cases = {{"https://example.org/offer", true},
                                             {"http://example.org", true},
                                             {"HTTPS://EXAMPLE.ORG", true},
                                             {"file:///etc/passwd", false},
                                             {"javascript:alert(1)", false},
                                             {"tamlo://open", false},
                                             {"https://", false},
                                             {"not a url", false},
                                             {"", false}};
  for (const auto& [url, want] : cases) EXPECT_EQ(isOpenableAddress(url), want) << url;
}

TEST(BannerRotationTest, EachPassShowsEveryBannerByWeightAndNeverRepeatsAcrossPasses) {
  // The weights 3, 0 and 1 make a pass of four showings. The zero-weight banner never enters a
  // pass.
  const std::vector<PartnerBanner> pool{banner("a", 3), banner("zero", 0), banner("b", 1)};
  for (unsigned seed = 0; seed < 50; ++seed) {
    // A seeded mt19937 makes every run repeatable; 50 seeds cover different shuffles.
    BannerRotation rotation{std::mt19937(seed)};
    ASSERT_TRUE(rotation.start(pool));
    EXPECT_TRUE(rotation.rotates());
    std::vector<std::string> shown{rotation.current()->id};
    for (int i = 1; i < 12; ++i) {
      rotation.advance();
      shown.push_back(rotation.current()->id);
    }
    // Splits the twelve showings into windows of four. Each window must hold exactly three "a", so
    // a pass begins with the first current() and passes never overlap.
    for (size_t pass = 0; pass < 3; ++pass) {
      EXPECT_EQ(std::count(shown.begin() + pass * 4, shown.begin() + pass * 4 + 4, "a"), 3) << seed;
    }
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "zero"), 0);
  }
  // Two banners of weight one alternate, across passes too.
  BannerRotation pair{std::mt19937(7)};
  // Each pass holds just a and b. A new pass must not open with the banner that ended the last
  // one, or the same id would show twice in a row.
  pair.start({banner("a", 1), banner("b", 1)});
  std::string last = pair.current()->id;
  for (int i = 0; i < 20; ++i) {
    pair.advance();
    EXPECT_NE(pair.current()->id, last);
    last = pair.current()->id;
  }
}

TEST(BannerRotationTest, SmallAndEmptyPools) {
  BannerRotation one{std::mt19937(1)};
  ASSERT_TRUE(one.start({banner("a", 1)}));
  // A single entry of weight 1 gives no timer. Weight 2 rotates, but advance still shows the same
  // banner.
  EXPECT_FALSE(one.rotates()) << "one entry: no timer";
  ASSERT_TRUE(one.start({banner("a", 2)}));
  EXPECT_TRUE(one.rotates());
  one.advance();
  EXPECT_EQ(one.current()->id, "a");
  // A zero or negative weight leaves the banner out. When nothing is left, start returns false and
  // clears the earlier pool, so current() is empty.
  EXPECT_FALSE(one.start({banner("a", 0), banner("b", -3)}));
  EXPECT_FALSE(one.current()) << "all weigh 0: nothing shown";
}

// Weights are counted, never laid out: a weight in the millions, or the
// largest a row can hold, costs no memory and overflows no sum.
TEST(BannerRotationTest, HugeWeightsNeitherAllocateNorOverflow) {
  BannerRotation rotation{std::mt19937(3)};
  // Weights are counted, not added up, so INT64_MAX beside other weights must not overflow. Every
  // advance still yields a banner.
  ASSERT_TRUE(rotation.start({banner("big", 20'000'000), banner("max", INT64_MAX), banner("one", 1)}));
  EXPECT_TRUE(rotation.rotates());
  for (int i = 0; i < 100; ++i) {
    rotation.advance();
    ASSERT_TRUE(rotation.current());
  }
  // Only the one banner is left after a pass of it: a new pass starts.
  BannerRotation small{std::mt19937(4)};
  ASSERT_TRUE(small.start({banner("big", 20'000'000), banner("one", 1)}));
  // The bool converts to 0 or 1, so the first showing counts too.
  int ones = small.current()->id == "one";
  for (int i = 0; i < 1000; ++i) {
    small.advance();
    ones += small.current()->id == "one";
  }
  // 1001 showings stay inside one pass of 20,000,001 slots, so "one" can appear at most once.
  EXPECT_LE(ones, 1) << "one showing per pass of twenty million";
}

TEST(PartnerBannerServiceTest, KeepsTheListForAnHourAndTheLastGoodOneOnErrors) {
  platform::FakeClock clock;
  int requests = 0;
  bool broken = false;
  // The fetcher is a coroutine that counts its calls and names each row after the call number.
  // When broken is set it drops cta_url, so parsing the row throws.
  PartnerBannerService service(
      [&]() -> platform::Task<std::vector<nlohmann::ordered_json>> {
        ++requests;
        nlohmann::ordered_json row{{"id", "b" + std::to_string(requests)}, {"title", "t"}, {"cta_url", "u"}};
        if (broken) row.erase("cta_url");
        co_return std::vector<nlohmann::ordered_json>{row};
      },
      clock);
  EXPECT_EQ(runSync(service.fetchBanners()).at(0).id, "b1");
  // One millisecond short of kCacheMs, the cached list is served without a query. The advance(1)
  // below reaches kCacheMs exactly, and that fetch queries again.
  clock.advance(PartnerBannerService::kCacheMs - 1);
  EXPECT_EQ(runSync(service.fetchBanners()).at(0).id, "b1");
  EXPECT_EQ(requests, 1) << "within the hour: no new query";

  clock.advance(1);
  broken = true;
  log::Capture log;
  // The failed parse is logged with the service prefix, and the last good list, b1, is returned.
  EXPECT_EQ(runSync(service.fetchBanners()).at(0).id, "b1") << "a row without cta_url fails the whole fetch";
  EXPECT_TRUE(log.contains("[PartnerBannerService] fetch error: "));
  broken = false;
  // The failure did not stamp a fetch time, so the very next call queries again. That is request
  // 3, which returns b3.
  EXPECT_EQ(runSync(service.fetchBanners()).at(0).id, "b3") << "a failed fetch leaves the time: asked again";
  EXPECT_EQ(requests, 3);
}

}  // namespace
}  // namespace tamlo::banners
