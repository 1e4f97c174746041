/*
 * Keeps the touch pointers that are down in the order they arrived and arms a spread once exactly
 * two are down, recording their distance and midpoint. Each later move compares the current
 * distance with that start and, past both thresholds, disarms and calls the callback once.
 * Non-touch input is ignored, and lifting a finger below two disarms.
 */
#include "widgets/rules/pinch_spread.h"

#include <algorithm>
#include <cmath>

namespace tamlo {

void PinchSpreadDetector::pointerDown(int pointer, Point at, bool touch) {
  if (!touch) return;
  auto it =
      std::find_if(pointers_.begin(), pointers_.end(), [&](const auto& p) { return p.first == pointer; });
  if (it != pointers_.end()) {
    it->second = at;
  } else {
    pointers_.emplace_back(pointer, at);
  }
  // Only reaching exactly two pointers arms; a third finger neither rearms nor resets the start,
  // and distance() keeps measuring the first two.
  if (pointers_.size() == 2) {
    startDistance_ = distance();
    startCenter_ = center();
    armed_ = true;
  }
}

void PinchSpreadDetector::pointerMove(int pointer, Point at, bool touch) {
  if (!touch) return;
  auto it =
      std::find_if(pointers_.begin(), pointers_.end(), [&](const auto& p) { return p.first == pointer; });
  if (it == pointers_.end()) return;
  it->second = at;
  // Fingers that start 10 pixels apart or closer never fire, so a tiny start distance cannot turn
  // jitter into a large ratio.
  if (!armed_ || pointers_.size() < 2 || startDistance_ <= minStartDistance) return;
  const double now = distance();
  // With the defaults, fingers starting 100 apart fire once they are more than 160 apart: at 161,
  // 161 > 160 and the growth of 61 is over 50.
  if (now > spreadRatio * startDistance_ && now - startDistance_ > minGrowth) {
    armed_ = false;
    if (onSpread_) onSpread_(startCenter_);
  }
}

void PinchSpreadDetector::pointerEnd(int pointer) {
  std::erase_if(pointers_, [&](const auto& p) { return p.first == pointer; });
  if (pointers_.size() < 2) armed_ = false;
}

double PinchSpreadDetector::distance() const {
  if (pointers_.size() < 2) return 0;
  const auto& a = pointers_[0].second;
  const auto& b = pointers_[1].second;
  return std::hypot(a.x - b.x, a.y - b.y);
}

Point PinchSpreadDetector::center() const {
  if (pointers_.size() < 2) return {};
  const auto& a = pointers_[0].second;
  const auto& b = pointers_[1].second;
  return {(a.x + b.x) / 2, (a.y + b.y) / 2};
}

}  // namespace tamlo
