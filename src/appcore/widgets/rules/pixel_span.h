// Where a row of a scrolled list lands in whole pixels. Content offsets and
// the scroll value may be fractional (an animated scroll, a text scale): both
// edges of every row are rounded the same way, so neighbours always meet,
// never a pixel apart and never over each other.
#pragma once

namespace tamlo::widgets {

struct PixelSpan {
  int y = 0;       // in the view
  int height = 0;  // the next row starts at y + height
};

PixelSpan pixelSpan(double top, double bottom, double scroll);

}  // namespace tamlo::widgets
