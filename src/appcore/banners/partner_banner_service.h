// The partner banners meant for this platform, fetched from the backend at
// most once an hour while the fetches succeed. Shared by every strip.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "banners/partner_banner.h"
#include "platform/clock.h"
#include "platform/task.h"

namespace tamlo::platform::backend {
class RestClient;
}

namespace tamlo::banners {

class PartnerBannerService {
 public:
  static constexpr const char* kPlatform = "linux";
  static constexpr int64_t kCacheMs = 3600 * 1000;
  // The rows of `partner_banners` for kPlatform or "all", heaviest first.
  using RowSource = std::function<platform::Task<std::vector<nlohmann::ordered_json>>()>;

  PartnerBannerService(RowSource rows, platform::Clock& clock) : rows_(std::move(rows)), clock_(clock) {}

  // Never fails: on an error the last good list (or none) and one log line.
  platform::Task<std::vector<PartnerBanner>> fetchBanners();

 private:
  RowSource rows_;
  platform::Clock& clock_;
  std::vector<PartnerBanner> held_;
  std::optional<int64_t> fetchedAt_;
};

// The query of fetchBanners on the backend's database API.
PartnerBannerService::RowSource restBannerRows(platform::backend::RestClient& rest);

}  // namespace tamlo::banners
