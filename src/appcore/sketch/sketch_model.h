// The sketch pad's strokes without widgets: pen and eraser, colours, width,
// undo and redo, and the PNG data address a finished sketch becomes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "theme/color.h"

namespace tamlo::sketch {

struct SketchPoint {
  SketchPoint(double x = 0, double y = 0, std::optional<double> pressure = std::nullopt)
      : x(x), y(y), pressure(pressure) {}
  double x;
  double y;
  // 0..1 from a stylus; none from a mouse or a finger.
  std::optional<double> pressure;
};

struct SketchStroke {
  std::vector<SketchPoint> points;  // at least one
  theme::Argb color = 0xFFFFFFFF;
  double width = 3;  // 1..20
  bool isEraser = false;
};

// White, red, light blue, amber.
inline constexpr std::array<theme::Argb, 4> kSketchColors = {0xFFFFFFFF, 0xFFFF5252, 0xFF40C4FF, 0xFFFFD740};
inline constexpr theme::Argb kCanvasColor = 0xFF111111;

class SketchModel {
 public:
  static constexpr double kMinWidth = 1;
  static constexpr double kMaxWidth = 20;
  // A stroke stops growing here, so one endless drag cannot exhaust memory.
  static constexpr size_t kMaxPointsPerStroke = 50000;

  // Drag start: empties redo, begins a stroke with the current pen.
  void startStroke(SketchPoint p);
  // Drag update: extends the last stroke.
  void appendPoint(SketchPoint p);
  void undo();
  void redo();
  bool canUndo() const { return !strokes_.empty(); }
  bool canRedo() const { return !redo_.empty(); }

  bool eraser() const { return eraser_; }
  void toggleEraser() { eraser_ = !eraser_; }
  theme::Argb penColor() const { return color_; }
  // Choosing a colour also switches back to the pen.
  void chooseColor(theme::Argb color);
  double width() const { return width_; }
  // Whole numbers from 1 to 20.
  void setWidth(double width);

  const std::vector<SketchStroke>& strokes() const { return strokes_; }

 private:
  std::vector<SketchStroke> strokes_;
  std::vector<SketchStroke> redo_;
  bool eraser_ = false;
  theme::Argb color_ = kSketchColors[0];
  double width_ = 3;
};

// The line width of a segment: the stroke's width, thinned by a stylus's
// pressure down to a quarter.
double effectiveWidth(const SketchStroke& stroke, const SketchPoint& p);

// The exported image is twice the canvas's logical size, rounded up.
struct PixelSize {
  int width = 0;
  int height = 0;
};
PixelSize exportSize(double logicalWidth, double logicalHeight);

// "data:image/png;base64,..." for PNG bytes; none for no bytes.
std::optional<std::string> pngDataAddress(const std::vector<uint8_t>& png);

}  // namespace tamlo::sketch
