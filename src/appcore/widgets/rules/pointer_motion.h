// How far and how fast the pointer went, for the gestures the screens share:
// a release's fling speed from the moves just before it, and a wheel step
// split into the scroll it makes and the part past an end.
#pragma once

#include <cstdint>
#include <deque>

namespace tamlo {

// Positions along one axis with their event times (milliseconds, as the
// window system stamps them; they wrap around).
class FlingTracker {
 public:
  // Moves older than this before the last one do not count towards the speed.
  static constexpr uint32_t kWindowMs = 100;
  // A release this long after the last move is no fling.
  static constexpr uint32_t kPauseMs = 100;

  void start(double at, uint32_t timeMs);
  void move(double at, uint32_t timeMs);
  // Pixels per second at a release at releaseMs: positive towards larger
  // positions, 0 after a pause or when no time passed between the moves.
  double velocityAt(uint32_t releaseMs) const;

 private:
  struct Sample {
    double at;
    uint32_t timeMs;
  };
  std::deque<Sample> samples_;
};

// A scroll of delta from value over 0..maxExtent: where the view goes and
// how far the step went past an end (negative above the top).
struct WheelStep {
  double value = 0;
  double overscroll = 0;
};
WheelStep wheelStep(double value, double maxExtent, double delta);

}  // namespace tamlo
