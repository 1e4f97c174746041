#include "banners/partner_banner.h"

#include <glib.h>

#include <algorithm>

#include "platform/map_read.h"

namespace tamlo::banners {
namespace {

template <class J>
PartnerBanner readBanner(const J& row) {
  using namespace models;
  requireMap(row, "partner banner");
  PartnerBanner b;
  b.id = requireString(row, "id");
  b.title = requireString(row, "title");
  b.subtitle = optString(row, "subtitle");
  b.ctaLabel = optString(row, "cta_label").value_or("Learn more");
  b.ctaUrl = requireString(row, "cta_url");
  b.imageUrl = optString(row, "image_url");
  b.bgColor = optString(row, "bg_color").value_or("#1A1A2E");
  b.textColor = optString(row, "text_color").value_or("#FFFFFF");
  b.weight = optInt(row, "weight").value_or(1);
  return b;
}

}  // namespace

PartnerBanner PartnerBanner::fromMap(const nlohmann::json& row) {
  return readBanner(row);
}
PartnerBanner PartnerBanner::fromMap(const nlohmann::ordered_json& row) {
  return readBanner(row);
}

uint32_t PartnerBanner::background() const {
  return parseHex(bgColor).value_or(kDefaultBackground);
}
uint32_t PartnerBanner::foreground() const {
  return parseHex(textColor).value_or(kDefaultText);
}

std::optional<uint32_t> parseHex(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != '#') digits += c;
  }
  if (digits.size() == 6) digits = "FF" + digits;
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) {
    const int d = g_ascii_xdigit_value(c);
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<uint32_t>(d);
  }
  return value;
}

std::vector<PartnerBanner> weightedPool(const std::vector<PartnerBanner>& banners) {
  std::vector<PartnerBanner> pool;
  for (const PartnerBanner& b : banners) {
    for (int64_t i = 0; i < b.weight; ++i) pool.push_back(b);
  }
  return pool;
}

bool isOpenableAddress(std::string_view url) {
  GUri* uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const std::string scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  const bool ok = (scheme == "http" || scheme == "https") && host && *host;
  g_uri_unref(uri);
  return ok;
}

std::vector<PartnerBanner> BannerRotation::shuffled() {
  std::vector<PartnerBanner> copy = pool_;
  std::shuffle(copy.begin(), copy.end(), random_);
  return copy;
}

bool BannerRotation::start(std::vector<PartnerBanner> pool) {
  pool_ = std::move(pool);
  current_.reset();
  queue_.clear();
  if (pool_.empty()) return false;
  queue_ = shuffled();
  advance();
  return true;
}

void BannerRotation::advance() {
  if (pool_.empty()) return;
  if (queue_.empty()) {
    queue_ = shuffled();
    if (current_ && queue_.size() > 1 && queue_.front().id == current_->id) {
      std::rotate(queue_.begin(), queue_.begin() + 1, queue_.end());
    }
  }
  current_ = queue_.front();
  queue_.erase(queue_.begin());
}

}  // namespace tamlo::banners
