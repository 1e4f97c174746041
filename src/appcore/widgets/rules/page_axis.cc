/*
 * Computes the page-axis arithmetic and the back-swipe state. Positions stay within 0..kLastPage,
 * reveal factors are clamped distances, and settle decides by velocity first and drag distance
 * second.
 */
#include "widgets/rules/page_axis.h"

#include <cmath>

namespace tamlo {

namespace {

double clampUnit(double v) {
  return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
}

}  // namespace

int PageAxis::pageOf(double position) {
  // NaN has no page; converting it to an int would be undefined.
  if (std::isnan(position)) return kTrash;
  return static_cast<int>(std::round(std::clamp(position, 0.0, double{kLastPage})));
}

double PageAxis::trashAt(double position) {
  // At position 0.3 the trash is 0.7 revealed; from page 1 onward it is 0.
  return clampUnit(1 - position);
}
double PageAxis::vorlagenAt(double position) {
  return clampUnit(2 - position);
}
double PageAxis::dueAt(double position) {
  return clampUnit(position - 2);
}
double PageAxis::timesAt(double position) {
  return clampUnit(position - 3);
}

double PageAxis::advance(double position, double dragDelta, double width) {
  // The negated test also rejects a NaN width.
  if (!(width > 0)) return position;
  const double next = position - dragDelta / width;
  if (std::isnan(next)) return position;
  return std::clamp(next, 0.0, double{kLastPage});
}

int PageAxis::settle(int startPage, double position, double velocity) {
  startPage = std::clamp(startPage, 0, kLastPage);
  int page;
  // A fling overrides distance: a leftward fling that begins on page 2 goes to 3 even without
  // movement, and the final clamp keeps a fling from leaving 0..4.
  if (velocity < -kFlingVelocity) {
    page = startPage + 1;
  } else if (velocity > kFlingVelocity) {
    page = startPage - 1;
  } else {
    const double d = position - startPage;
    // From page 2, position 2.5 settles on 3 and 2.3 stays; a NaN position fails the comparison
    // and stays.
    if (d == 0 || !(std::abs(d) > kSettleShare)) {
      page = startPage;
    } else {
      page = position > startPage ? startPage + 1 : startPage - 1;
    }
  }
  return std::clamp(page, 0, kLastPage);
}

void BackSwipe::drag(double dx, double width) {
  if (!(width > 0) || std::isnan(dx)) return;
  fraction_ += dx / width;
}

bool BackSwipe::end(double velocity) {
  const double fraction = fraction_;
  // The fraction resets on every end, so each swipe starts from zero.
  fraction_ = 0;
  return fraction > kCloseShare || velocity > PageAxis::kFlingVelocity;
}

}  // namespace tamlo
