/*
 * Turns strokes into pixels for the pad and its export, and decodes image bytes for the viewer and
 * for avatars. paintSketch fills the canvas colour, then paints the strokes in order, with eraser
 * strokes using Cairo's clear operator. renderSketchPng runs the same painting at twice the scale
 * into an ARGB surface and streams it out as PNG. decodeImage checks the byte count, truncation
 * and, for recognised kinds, the header's dimensions, then feeds a GdkPixbuf loader in chunks and
 * refuses at size-prepared when the dimensions exceed the limits. decodeAvatar accepts only
 * recognised picture kinds and uses the avatar limits.
 */
#include <cmath>

#include "platform/log.h"
#include "platform/picture_bytes.h"
#include "sketch/sketch_pad_page.h"

namespace tamlo::sketch {

namespace {

void setColor(const Cairo::RefPtr<Cairo::Context>& cr, theme::Argb c) {
  cr->set_source_rgba(theme::redOf(c) / 255.0, theme::greenOf(c) / 255.0, theme::blueOf(c) / 255.0,
                      theme::alphaOf(c) / 255.0);
}

bool hasPressure(const SketchStroke& s) {
  for (const auto& p : s.points)
    if (p.pressure) return true;
  return false;
}

void paintStroke(const Cairo::RefPtr<Cairo::Context>& cr, const SketchStroke& s) {
  if (s.points.empty()) return;
  // Clear ignores the source colour and makes covered pixels transparent, so an eraser stroke
  // removes earlier strokes from the target.
  cr->set_operator(s.isEraser ? Cairo::OPERATOR_CLEAR : Cairo::OPERATOR_OVER);
  setColor(cr, s.color);
  cr->set_line_cap(Cairo::LINE_CAP_ROUND);
  cr->set_line_join(Cairo::LINE_JOIN_ROUND);
  // Without any pressure, the whole stroke is one path with one width, so its joins come out
  // round.
  if (s.points.size() == 1 || !hasPressure(s)) {
    // One point shows as a round dot as wide as the line.
    cr->set_line_width(effectiveWidth(s, s.points.front()));
    cr->move_to(s.points.front().x, s.points.front().y);
    // close_path on a lone point makes a zero-length subpath, which the round cap turns into the
    // dot.
    if (s.points.size() == 1) cr->close_path();
    for (size_t i = 1; i < s.points.size(); ++i) cr->line_to(s.points[i].x, s.points[i].y);
    cr->stroke();
    return;
  }
  // A stylus changes the width along the way: each segment on its own.
  for (size_t i = 1; i < s.points.size(); ++i) {
    // Each segment takes the width of its end point, so the first point's pressure is never used.
    // Round caps hide the seams between separately stroked segments.
    cr->set_line_width(effectiveWidth(s, s.points[i]));
    cr->move_to(s.points[i - 1].x, s.points[i - 1].y);
    cr->line_to(s.points[i].x, s.points[i].y);
    cr->stroke();
  }
}

}  // namespace

void paintSketch(const Cairo::RefPtr<Cairo::Context>& cr, const std::vector<SketchStroke>& strokes,
                 double width, double height) {
  // save and restore keep the operator and source from leaking into the caller's context.
  cr->save();
  // SOURCE replaces whatever was already there, so the canvas colour is laid down as given, not
  // blended over earlier content.
  cr->set_operator(Cairo::OPERATOR_SOURCE);
  setColor(cr, kCanvasColor);
  cr->rectangle(0, 0, width, height);
  cr->fill();
  for (const auto& s : strokes) paintStroke(cr, s);
  cr->restore();
}

std::vector<uint8_t> renderSketchPng(const std::vector<SketchStroke>& strokes, double logicalWidth,
                                     double logicalHeight) {
  const PixelSize size = exportSize(logicalWidth, logicalHeight);
  // A zero side from exportSize gives no bytes, which pngDataAddress then turns into none.
  if (size.width <= 0 || size.height <= 0) return {};
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, size.width, size.height);
  auto cr = Cairo::Context::create(surface);
  // Logical coordinates map onto the doubled surface: a 300x200 canvas becomes a 600x400 PNG.
  cr->scale(2, 2);
  paintSketch(cr, strokes, logicalWidth, logicalHeight);
  surface->flush();
  std::vector<uint8_t> out;
  try {
    surface->write_to_png_stream([&out](const unsigned char* data, unsigned int length) {
      // Each chunk the encoder emits is appended to out in order.
      out.insert(out.end(), data, data + length);
      return CAIRO_STATUS_SUCCESS;
    });
  } catch (const std::exception& e) {
    log::error("sketch", "png encoding failed", e.what());
    return {};
  }
  return out;
}

Glib::RefPtr<Gdk::Pixbuf> decodeImage(const std::vector<uint8_t>& bytes, const ImageLimits& limits) {
  // Empty or oversized input is rejected before any parsing.
  if (bytes.empty() || bytes.size() > limits.maxBytes) {
    log::line("image", "not decoded: " + std::to_string(bytes.size()) + " bytes");
    return {};
  }
  if (looksTruncated(bytes)) {
    log::line("image", "not decoded: truncated");
    return {};
  }
  // A known kind is measured from its header before a loader sees it.
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Only kinds that pictureKindOf recognises are checked here. Other bytes go straight to the
  // loader, where size-prepared still applies the limits.
  if (platform::pictureKindOf(view) &&
      !platform::pictureWithin(view, {.maxSide = limits.maxSide, .maxPixels = limits.maxPixels})) {
    log::line("image", "not decoded: no size within the limits in the header");
    return {};
  }
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  struct Seen {
    const ImageLimits* limits;
    int width = 0, height = 0;
    bool refused = false;
  } seen{&limits};
  // The header names the size before any pixel is inflated: refuse there.
  g_signal_connect(loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, int w, int h, gpointer data) {
                     auto* s = static_cast<Seen*>(data);
                     s->width = w;
                     s->height = h;
                     if (!fitsLimits(*s->limits, w, h)) {
                       s->refused = true;
                       // Asking the loader for a 1x1 result avoids the full-size allocation, and
                       // the write loop then stops before the next chunk.
                       gdk_pixbuf_loader_set_size(l, 1, 1);
                     }
                   }),
                   &seen);
  bool ok = true;
  // Writing 64 KiB at a time lets a refusal in size-prepared stop the feed early, not after the
  // whole file.
  constexpr size_t kChunk = 64 * 1024;
  for (size_t off = 0; ok && !seen.refused && off < bytes.size(); off += kChunk) {
    ok = gdk_pixbuf_loader_write(loader, bytes.data() + off, std::min(kChunk, bytes.size() - off), &error);
  }
  // The loader is always closed. An error from close is collected only when none is held yet,
  // since a GError location must be empty before it is set.
  const bool closed = gdk_pixbuf_loader_close(loader, ok && !error ? &error : nullptr);
  Glib::RefPtr<Gdk::Pixbuf> result;
  if (seen.refused) {
    log::line("image", "too large: " + std::to_string(seen.width) + "x" + std::to_string(seen.height));
  } else if (!ok || !closed || error) {
    log::error("image", "not decoded", error ? error->message : "unknown");
  } else if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
    // The loader owns its pixbuf, so wrap takes an extra reference before the loader is
    // unreferenced below.
    result = Glib::wrap(pixbuf, true);
  } else {
    log::line("image", "not decoded: no image");
  }
  if (error) g_error_free(error);
  g_object_unref(loader);
  return result;
}

Glib::RefPtr<Gdk::Pixbuf> decodeAvatar(const std::string& bytes) {
  if (!platform::pictureKindOf(bytes)) {
    log::line("image", "not decoded: not a PNG, JPEG, GIF or WebP picture");
    return {};
  }
  // The string is copied into a byte vector for decodeImage.
  return decodeImage(std::vector<uint8_t>(bytes.begin(), bytes.end()), avatarLimits());
}

}  // namespace tamlo::sketch
