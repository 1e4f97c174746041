// The partner banner query against the stand-in, signed out: banners for
// this platform or "all", heaviest first; others stay out.
#include "banners/partner_banner_service.h"

#include <gtest/gtest.h>

#include "platform/backend/rest_client.h"
#include "server/backend/backend_fixture.h"
#include "support/run_loop.h"

namespace tamlo::server::testing {
namespace {

using tamlo::testing::runSync;

TEST(PartnerBannerServer, SignedOutReadsTheBannersOfThisPlatformHeaviestFirst) {
  REQUIRE_BACKEND();
  // Random ids, so these rows can be told apart from any other banners in the table.
  const std::string heavy = randomId("banner"), other = randomId("banner"), all = randomId("banner");
  // 'Elsewhere' carries the highest weight, 950, but is only for ios and android. The expected
  // order is Heavy (900), then Everywhere (800), with 'Elsewhere' absent.
  adminSql(
      "insert into public.partner_banners (id, title, cta_url, weight, platforms) values "
      "($1, 'Heavy', 'https://example.org/h', 900, '{linux}'), "
      "($2, 'Elsewhere', 'https://example.org/o', 950, '{ios,android}'), "
      "($3, 'Everywhere', 'https://example.org/a', 800, '{all}')",
      {heavy, other, all});
  // No access token is set, so the query runs signed out.
  platform::backend::RestClient rest(platform::backend::BackendEndpoint{backendUrl(), anonKey()});
  platform::SystemClock clock;
  banners::PartnerBannerService service(banners::restBannerRows(rest), clock);
  const std::vector<banners::PartnerBanner> got = runSync(service.fetchBanners());
  std::vector<std::string> ids;
  for (const auto& b : got) ids.push_back(b.id);
  ASSERT_GE(ids.size(), 2u);
  EXPECT_EQ(ids[0], heavy);
  EXPECT_EQ(ids[1], all);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), other), 0);
  // Cleanup runs only if the ASSERT above passed, since a failed ASSERT ends the test before it.
  adminSql("delete from public.partner_banners where id in ($1, $2, $3)", {heavy, other, all});
}

}  // namespace
}  // namespace tamlo::server::testing
