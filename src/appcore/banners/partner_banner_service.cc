/*
 * Serves the partner banners through a one-hour cache. fetchBanners answers from held_ while the
 * last successful fetch is younger than kCacheMs. Otherwise it awaits the injected RowSource and
 * turns each row into a PartnerBanner with fromMap. restBannerRows builds the default RowSource as
 * a query on the partner_banners table.
 */
#include "banners/partner_banner_service.h"

#include "platform/backend/rest_client.h"
#include "platform/log.h"

namespace tamlo::banners {

platform::Task<std::vector<PartnerBanner>> PartnerBannerService::fetchBanners() {
  const int64_t now = clock_.nowMs();
  // fetchedAt_ is set only after a fetch succeeds, so after a failure every call tries the backend
  // again.
  if (fetchedAt_ && now - *fetchedAt_ < kCacheMs) co_return held_;
  try {
    const std::vector<nlohmann::ordered_json> rows = co_await rows_();
    std::vector<PartnerBanner> banners;
    for (const auto& row : rows) banners.push_back(PartnerBanner::fromMap(row));
    held_ = std::move(banners);
    fetchedAt_ = now;
  } catch (const platform::CancelledError&) {
    throw;
  } catch (...) {
    log::error("PartnerBannerService", "fetch error", describeError(std::current_exception()));
  }
  co_return held_;
}

PartnerBannerService::RowSource restBannerRows(platform::backend::RestClient& rest) {
  return [&rest]() -> platform::Task<std::vector<nlohmann::ordered_json>> {
    using platform::backend::Filter;
    // The two filters are joined with OR: a row matches when its platforms list holds kPlatform or
    // "all".
    const std::vector<Filter> platforms = {Filter::contains("platforms", {PartnerBannerService::kPlatform}),
                                           Filter::contains("platforms", {"all"})};
    co_return co_await rest.from("partner_banners")
        .select("*")
        .orFilter(platforms)
        .order("weight", platform::backend::Order::Descending)
        .get();
  };
}

}  // namespace tamlo::banners
