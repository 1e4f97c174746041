// The sketch pad and the attachment image viewer, for any page that wants
// a drawing or shows an image. Both open as full-screen pages on the app
// shell's navigator over the given widget's window.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sketch/image_limits.h"
#include "sketch/sketch_model.h"

namespace tamlo::sketch {

// done runs once: with "data:image/png;base64,..." when the user confirms,
// with none when the pad is left by its back button, Escape or a closed
// window. Without an app shell around parent it answers none at once.
using SketchDone = std::function<void(std::optional<std::string> pngDataAddress)>;
void openSketchPad(Gtk::Widget& parent, SketchDone done);

struct ImageViewerArgs {
  std::string fileName;
  std::vector<uint8_t> bytes;
  // The "open in browser" action hands url to openUrl (the desktop's URL
  // opener), and only when it is an http or https address.
  std::string url;
  std::function<void(const std::string& url)> openUrl;
  ImageLimits limits;
};
// Shows the image fitted, with zoom and pan; an image over the limits, a
// truncated or broken file shows a broken-image placeholder instead.
void openImageViewer(Gtk::Widget& parent, ImageViewerArgs args);
// The pad and the viewer are black in every theme; each page loads their
// white-on-black styles itself, as either may be the first one opened.
void addDarkPageCss();

// The canvas as the pad exports it: the canvas colour, the strokes (eraser
// strokes clear to transparent), at twice the logical size; PNG bytes.
std::vector<uint8_t> renderSketchPng(const std::vector<SketchStroke>& strokes, double logicalWidth,
                                     double logicalHeight);
// Paints the strokes over the canvas colour into cr (logical units).
void paintSketch(const Cairo::RefPtr<Cairo::Context>& cr, const std::vector<SketchStroke>& strokes,
                 double width, double height);

// Decodes image bytes within the limits; null (and one log line) for
// anything too large, truncated or not an image.
Glib::RefPtr<Gdk::Pixbuf> decodeImage(const std::vector<uint8_t>& bytes, const ImageLimits& limits);
// A person's or a team's picture fetched from an address: only PNG, JPEG,
// GIF or WebP bytes within avatarLimits, never an SVG or whatever else the
// address serves; null otherwise.
Glib::RefPtr<Gdk::Pixbuf> decodeAvatar(const std::string& bytes);

}  // namespace tamlo::sketch
