/*
 * Implements the sketch model's edits and three helpers: pressure-scaled width, export pixel size
 * and the PNG data address. strokes_ and redo_ act as two stacks, and undo and redo move the top
 * stroke between them.
 */
#include "sketch/sketch_model.h"

#include <glib.h>

#include <algorithm>
#include <cmath>

namespace tamlo::sketch {

void SketchModel::startStroke(SketchPoint p) {
  // A new stroke makes undone strokes unreachable, so they are dropped.
  redo_.clear();
  strokes_.push_back(SketchStroke{{p}, color_, width_, eraser_});
}

void SketchModel::appendPoint(SketchPoint p) {
  // A point that arrives before any stroke, or past the per-stroke cap, is ignored.
  if (strokes_.empty() || strokes_.back().points.size() >= kMaxPointsPerStroke) return;
  strokes_.back().points.push_back(p);
}

void SketchModel::undo() {
  if (strokes_.empty()) return;
  redo_.push_back(std::move(strokes_.back()));
  strokes_.pop_back();
}

void SketchModel::redo() {
  if (redo_.empty()) return;
  strokes_.push_back(std::move(redo_.back()));
  redo_.pop_back();
}

void SketchModel::chooseColor(theme::Argb color) {
  color_ = color;
  eraser_ = false;
}

void SketchModel::setWidth(double width) {
  if (!std::isfinite(width)) return;
  // The value is rounded, then clamped: 7.6 becomes 8, 0.2 becomes 1 and 35 becomes 20.
  width_ = std::clamp(std::round(width), kMinWidth, kMaxWidth);
}

double effectiveWidth(const SketchStroke& stroke, const SketchPoint& p) {
  if (!p.pressure || !std::isfinite(*p.pressure)) return stroke.width;
  // For example, pressure 0.1 on a width-8 stroke draws at 8 × 0.25 = 2.
  return stroke.width * std::clamp(*p.pressure, 0.25, 1.0);
}

PixelSize exportSize(double logicalWidth, double logicalHeight) {
  // A logical 100.3 becomes ceil(200.6) = 201 pixels, and a NaN, infinite, zero or negative side
  // gives 0.
  auto twice = [](double v) { return std::isfinite(v) && v > 0 ? static_cast<int>(std::ceil(v * 2)) : 0; };
  return {twice(logicalWidth), twice(logicalHeight)};
}

std::optional<std::string> pngDataAddress(const std::vector<uint8_t>& png) {
  if (png.empty()) return std::nullopt;
  gchar* encoded = g_base64_encode(png.data(), png.size());
  std::string out = std::string("data:image/png;base64,") + encoded;
  g_free(encoded);
  return out;
}

}  // namespace tamlo::sketch
