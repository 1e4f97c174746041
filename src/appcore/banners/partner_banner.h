// Partner banners: the rows of `partner_banners`, their colours, the weighted
// pool and the rotation that shows one at a time. Plain data, tested
// headless; the strip only shows what the rotation holds.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tamlo::banners {

inline constexpr uint32_t kDefaultBackground = 0xFF1A1A2E;
inline constexpr uint32_t kDefaultText = 0xFFFFFFFF;

struct PartnerBanner {
  std::string id;
  std::string title;
  std::optional<std::string> subtitle;
  // Empty when the row has none: the screen then says it in the user's language.
  std::string ctaLabel;
  std::string ctaUrl;
  std::optional<std::string> imageUrl;
  std::string bgColor = "#1A1A2E";
  std::string textColor = "#FFFFFF";
  int64_t weight = 1;

  // Throws MapReadError for a missing or non-text id, title or cta_url, or
  // a weight that is not a whole number.
  static PartnerBanner fromMap(const nlohmann::json& row);
  static PartnerBanner fromMap(const nlohmann::ordered_json& row);

  // The colours as ARGB; an unreadable text falls back to the default.
  uint32_t background() const;
  uint32_t foreground() const;
};

// "#RRGGBB", "#AARRGGBB" or "#RGB" (every "#" removed; three digits are
// doubled as in CSS; three and six digits get full opacity) as ARGB; none
// when the rest is not a hexadecimal number.
std::optional<uint32_t> parseHex(std::string_view text);

// The call-to-action address is opened only when it is http or https.
bool isOpenableAddress(std::string_view url);

// The weight a pass counts: at most kMaxWeight, so that no sum overflows.
inline constexpr int64_t kMaxWeight = int64_t{1} << 40;

// One banner at a time: each pass shows every banner as often as its weight
// (0 or less: never), in random order, and a new pass never starts with the
// banner just shown. A pass is counted per banner, never laid out, so a
// weight of millions costs nothing.
class BannerRotation {
 public:
  explicit BannerRotation(std::mt19937 random) : random_(std::move(random)) {}

  // Takes the first banner of a pass; false when no banner weighs anything.
  bool start(std::vector<PartnerBanner> banners);
  // The next banner (a new pass when this one is done).
  void advance();
  const std::optional<PartnerBanner>& current() const { return current_; }
  // The strip changes banners only when a pass holds more than one showing.
  bool rotates() const { return passSize_ > 1; }

 private:
  void newPass();
  // Draws one showing of the pass, leaving out `avoid` when others remain.
  void draw(const std::string* avoid);

  std::mt19937 random_;
  std::vector<PartnerBanner> banners_;
  std::vector<int64_t> left_;  // showings of each banner still due in this pass
  int64_t leftTotal_ = 0;
  int64_t passSize_ = 0;
  std::optional<PartnerBanner> current_;
};

}  // namespace tamlo::banners
