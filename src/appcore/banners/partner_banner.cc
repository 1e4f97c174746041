/*
 * Reads banner rows with defaults, turns colour texts into ARGB, and lets through only http and
 * https links. The weighted rotation works in passes: start keeps banners of positive weight and
 * sums their capped weights. newPass refills each banner's count of showings due. draw picks one
 * by what is left and lowers its count.
 */
#include "banners/partner_banner.h"

#include <glib.h>

#include <algorithm>

#include "platform/map_read.h"

namespace tamlo::banners {
namespace {

// One template serves both JSON types. Absent colours, label and weight get their defaults, while
// a missing id, title or cta_url throws.
template <class J>
PartnerBanner readBanner(const J& row) {
  using namespace models;
  requireMap(row, "partner banner");
  PartnerBanner b;
  b.id = requireString(row, "id");
  b.title = requireString(row, "title");
  b.subtitle = optString(row, "subtitle");
  b.ctaLabel = optString(row, "cta_label").value_or("");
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
  // Three digits read as CSS reads them: each doubled, fully opaque.
  if (digits.size() == 3) digits = {digits[0], digits[0], digits[1], digits[1], digits[2], digits[2]};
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

bool isOpenableAddress(std::string_view url) {
  GUri* uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const std::string scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  // An empty host is refused, so "https:foo" does not open.
  const bool ok = (scheme == "http" || scheme == "https") && host && *host;
  g_uri_unref(uri);
  return ok;
}

bool BannerRotation::start(std::vector<PartnerBanner> banners) {
  banners_.clear();
  current_.reset();
  passSize_ = 0;
  for (PartnerBanner& b : banners) {
    // A banner of weight 0 or less is dropped and never shown.
    if (b.weight <= 0) continue;
    passSize_ += std::min(b.weight, kMaxWeight);
    banners_.push_back(std::move(b));
  }
  if (banners_.empty()) return false;
  newPass();
  // The first showing has nothing to avoid.
  draw(nullptr);
  return true;
}

void BannerRotation::advance() {
  if (banners_.empty()) return;
  const std::string* avoid = nullptr;
  // A new pass starts only when the last one is used up, and it avoids the banner just shown.
  if (leftTotal_ == 0) {
    newPass();
    if (current_) avoid = &current_->id;
  }
  draw(avoid);
}

void BannerRotation::newPass() {
  left_.clear();
  for (const PartnerBanner& b : banners_) left_.push_back(std::min(b.weight, kMaxWeight));
  leftTotal_ = passSize_;
}

// Drawing showings one by one in proportion to what is left is the same as
// shuffling the whole pass and reading it in order.
void BannerRotation::draw(const std::string* avoid) {
  int64_t total = leftTotal_;
  const auto avoided = [&](size_t i) { return avoid && banners_[i].id == *avoid; };
  int64_t avoidedLeft = 0;
  for (size_t i = 0; i < banners_.size(); ++i)
    if (avoided(i)) avoidedLeft += left_[i];
  // When only the avoided banner has showings left, it may be drawn anyway. Example: left A:2,
  // B:1, avoid A gives total 1, so B is drawn.
  if (avoidedLeft < total)
    total -= avoidedLeft;
  else
    avoid = nullptr;
  // leftTotal_ is at least 1 here, because each pass refills it and every call takes one.
  int64_t pick = std::uniform_int_distribution<int64_t>(0, total - 1)(random_);
  size_t chosen = 0;
  for (; chosen < banners_.size(); ++chosen) {
    if (avoided(chosen)) continue;
    if (pick < left_[chosen]) break;
    pick -= left_[chosen];
  }
  left_[chosen] -= 1;
  leftTotal_ -= 1;
  current_ = banners_[chosen];
}

}  // namespace tamlo::banners
