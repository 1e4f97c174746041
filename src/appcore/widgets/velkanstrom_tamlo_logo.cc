/*
 * Draws the logo from an SVG loaded once per process into an ARGB32 image, which the widget caches
 * per device pixel size and greyness and paints centred in its allocation. While the sync ring is
 * on, a frame-clock tick callback advances a three-quarter arc once every 1.4 seconds and redraws.
 */
#include "widgets/velkanstrom_tamlo_logo.h"

#include <gdkmm/frameclock.h>
#include <glib.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>

#include "platform/log.h"
#include "theme/color.h"
#include "widgets/app_icons.h"

namespace tamlo::widgets {
namespace {

constexpr const char* kLogoFile = "/logos/velkanstrom_tamlo_logo.svg";

// Loaded once; nullptr when the asset is missing or unreadable.
RsvgHandle* logoHandle() {
  // The lambda runs once, and a failed load stays nullptr for the process, so the error is logged
  // once and later calls draw nothing.
  static RsvgHandle* handle = [] {
    GError* error = nullptr;
    RsvgHandle* h = rsvg_handle_new_from_file(logoAssetPath().c_str(), &error);
    if (!h) {
      log::error("logo", "could not load " + logoAssetPath(), error ? error->message : "unknown error");
      g_clear_error(&error);
    }
    return h;
  }();
  return handle;
}

}  // namespace

std::string logoAssetPath() {
  return assetsDir() + kLogoFile;
}

Cairo::RefPtr<Cairo::ImageSurface> renderLogo(int pixels, bool grey) {
  // Clamped so a zero, negative or huge request still yields a valid surface, from 1 to 4096
  // pixels square.
  pixels = std::clamp(pixels, 1, 4096);
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, pixels, pixels);
  if (RsvgHandle* handle = logoHandle()) {
    auto cr = Cairo::Context::create(surface);
    RsvgRectangle viewport{0, 0, static_cast<double>(pixels), static_cast<double>(pixels)};
    GError* error = nullptr;
    if (!rsvg_handle_render_document(handle, cr->cobj(), &viewport, &error)) {
      log::error("logo", "could not draw the logo", error ? error->message : "unknown error");
      g_clear_error(&error);
    }
  }
  // Cairo must finish drawing before the pixels are read for greying, and mark_dirty tells it
  // afterwards that they changed.
  surface->flush();
  if (grey) theme::applyLuminanceMatrix(surface->get_data(), pixels, pixels, surface->get_stride());
  surface->mark_dirty();
  return surface;
}

VelkanstromTamloLogo::VelkanstromTamloLogo(double size, bool grey) : size_(size), grey_(grey) {
  // Drawn on the parent's window: a window of its own would lie above the
  // event box of a parent that makes the logo a button and swallow its clicks.
  set_has_window(false);
  // Rounded up, so a size of 23.5 still requests 24 pixels; a negative size requests zero.
  int px = static_cast<int>(std::ceil(std::max(size_, 0.0)));
  set_size_request(px, px);
}

void VelkanstromTamloLogo::setSize(double size) {
  if (size == size_) return;
  size_ = size;
  int px = static_cast<int>(std::ceil(std::max(size_, 0.0)));
  set_size_request(px, px);
  queue_draw();
}

void VelkanstromTamloLogo::setGrey(bool grey) {
  if (grey == grey_) return;
  grey_ = grey;
  queue_draw();
}

void VelkanstromTamloLogo::setSyncRing(bool on) {
  if (on == syncRing()) return;
  if (on) {
    ringTick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>& clock) {
      constexpr double kTurnUs = 1.4e6;
      // Frame time is in microseconds, and its remainder over one turn gives the fraction 0..1, so
      // the angle follows the clock rather than the frame count.
      ringTurn_ = std::fmod(static_cast<double>(clock->get_frame_time()), kTurnUs) / kTurnUs;
      queue_draw();
      return true;
    });
  } else {
    remove_tick_callback(ringTick_);
    ringTick_ = 0;
  }
  queue_draw();
}

void VelkanstromTamloLogo::drawRing(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y) const {
  constexpr double kStroke = 2;
  // The radius keeps the stroke inside the size box. At ringTurn_ 0 the arc starts at the top and
  // covers three quarters of a circle.
  const double r = (size_ - kStroke) / 2;
  const double start = ringTurn_ * 2 * M_PI - M_PI / 2;
  cr->save();
  cr->set_line_width(kStroke);
  cr->set_line_cap(Cairo::LINE_CAP_ROUND);
  cr->set_source_rgba(1, 1, 1, 0.54);
  cr->arc(x + size_ / 2, y + size_ / 2, r, start, start + 1.5 * M_PI);
  cr->stroke();
  cr->restore();
}

bool VelkanstromTamloLogo::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // Also false for NaN, so such a size draws nothing.
  if (!(size_ > 0)) return true;
  int scale = std::max(1, get_scale_factor());
  int pixels = static_cast<int>(std::lround(size_ * scale));
  // Rendered again only when the device pixel size or greyness changes. At size 24 and scale 2 the
  // surface is 48 pixels, and device scale 2 paints it back at 24 logical pixels.
  if (!cached_ || cachedPixels_ != pixels || cachedGrey_ != grey_) {
    cached_ = renderLogo(pixels, grey_);
    cachedPixels_ = pixels;
    cachedGrey_ = grey_;
  }
  cairo_surface_set_device_scale(cached_->cobj(), scale, scale);
  // Centred in whatever the parent gave us.
  double x = (get_allocated_width() - size_) / 2.0;
  double y = (get_allocated_height() - size_) / 2.0;
  cr->set_source(cached_, x, y);
  cr->paint();
  if (syncRing()) drawRing(cr, x, y);
  return true;
}

}  // namespace tamlo::widgets
