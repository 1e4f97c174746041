// Two touch fingers spreading apart, told from the fingers' positions alone:
// the list and the templates pane open their add row on it.
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace tamlo {

struct Point {
  double x = 0, y = 0;
};

// Fires at most once per gesture with the midpoint where the fingers started.
class PinchSpreadDetector {
 public:
  explicit PinchSpreadDetector(std::function<void(Point)> onSpread) : onSpread_(std::move(onSpread)) {}
  double spreadRatio = 1.6;
  double minGrowth = 50;
  double minStartDistance = 10;

  void pointerDown(int pointer, Point at, bool touch);
  void pointerMove(int pointer, Point at, bool touch);
  void pointerEnd(int pointer);

 private:
  double distance() const;
  Point center() const;
  std::function<void(Point)> onSpread_;
  std::vector<std::pair<int, Point>> pointers_;  // in the order they touched
  double startDistance_ = 0;
  Point startCenter_{};
  bool armed_ = false;
};

}  // namespace tamlo
