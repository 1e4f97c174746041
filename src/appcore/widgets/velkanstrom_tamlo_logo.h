// The application's logo, drawn from its SVG asset at size × size logical
// pixels, optionally greyed (the list header greys it while offline) and
// optionally circled by a turning ring (while a sync runs).
#pragma once

#include <cairomm/surface.h>
#include <gtkmm/drawingarea.h>

#include <string>

namespace tamlo::widgets {

class VelkanstromTamloLogo : public Gtk::DrawingArea {
 public:
  explicit VelkanstromTamloLogo(double size, bool grey = false);

  double size() const { return size_; }
  bool grey() const { return grey_; }
  void setSize(double size);
  void setGrey(bool grey);
  bool syncRing() const { return ringTick_ != 0; }
  void setSyncRing(bool on);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  double size_;
  bool grey_;
  Cairo::RefPtr<Cairo::ImageSurface> cached_;
  int cachedPixels_ = 0;
  bool cachedGrey_ = false;
  guint ringTick_ = 0;
  double ringTurn_ = 0;  // 0..1, one full turn
  void drawRing(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y) const;
};

// The logo as an ARGB32 image pixels × pixels; transparent when the asset
// cannot be read (logged once).
Cairo::RefPtr<Cairo::ImageSurface> renderLogo(int pixels, bool grey);

// Where the SVG is read from: the engine's assets folder, else
// $TAMLO_ASSETS_DIR, else the source tree's assets.
std::string logoAssetPath();

}  // namespace tamlo::widgets
