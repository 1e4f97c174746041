/*
 * Draws one note picture in a DrawingArea whose size request follows the picture, with 8 pixels of
 * padding on every side. shownWidth passes the stored or dragged width and the offered column
 * width through shownImageWidth and caps the result by the height limit; pictureHeight keeps the
 * aspect ratio. Setting the pixbuf, the offered width, the height cap or a dragged width all go
 * through updateSize. A press on a handle of a selected picture starts a drag. Motion then
 * recomputes width_ with draggedImageWidth, and release reports the final width. Without a pixbuf
 * a 120-pixel grey box with a cross is drawn.
 */
#include "richtext/image_embed_widget.h"

#include <algorithm>
#include <cmath>

#include "richtext/image_rules.h"

namespace tamlo::richtext {

namespace {

constexpr double kHandle = 10;
constexpr double kPad = 8;  // room above and below, and for the handles
// Side of the broken-picture box, used both for its size request and for its drawing.
constexpr int kBrokenSide = 120;

}  // namespace

ImageEmbedView::ImageEmbedView(std::optional<double> width, Hooks hooks)
    : hooks_(std::move(hooks)), width_(width) {
  set_name("tamlo-note-image");
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::POINTER_MOTION_MASK);
  updateSize();
}

void ImageEmbedView::on_realize() {
  Gtk::DrawingArea::on_realize();
  // editable is a hook asked here and again on each press and draw, not a stored flag.
  if (hooks_.editable && hooks_.editable())
    get_window()->set_cursor(Gdk::Cursor::create(get_display(), "pointer"));
}

void ImageEmbedView::setPixbuf(Glib::RefPtr<Gdk::Pixbuf> pixbuf) {
  pixbuf_ = std::move(pixbuf);
  // The cached cairo surface was made from the old pixbuf; clearing it makes the next draw build
  // one from the new pixbuf.
  surface_.clear();
  updateSize();
  queue_draw();
}

void ImageEmbedView::setSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  queue_draw();
}

void ImageEmbedView::setOffered(double offered) {
  // Changes under one pixel are ignored, so nearly equal offers cause no new size request.
  if (std::abs(offered - offered_) < 1) return;
  offered_ = offered;
  updateSize();
}

void ImageEmbedView::setMaxHeight(std::optional<double> height) {
  maxHeight_ = height;
  updateSize();
}

double ImageEmbedView::shownWidth() const {
  if (!pixbuf_) return kBrokenSide;
  const double width = shownImageWidth(width_, offered_);
  if (!maxHeight_) return width;
  // Example: a 400x200 pixbuf with a height cap of 100 shows at most 100 * 400 / 200 = 200 wide,
  // even if shownImageWidth gives 600.
  return std::min(width, *maxHeight_ * pixbuf_->get_width() / pixbuf_->get_height());
}

int ImageEmbedView::pictureHeight(double width) const {
  if (!pixbuf_) return kBrokenSide;
  // Rounded, and at least 1, so a very wide picture still keeps a row. Example: width 300 of a
  // 1200x400 pixbuf gives 100.
  return std::max(1, static_cast<int>(std::lround(width * pixbuf_->get_height() / pixbuf_->get_width())));
}

void ImageEmbedView::updateSize() {
  const double width = shownWidth();
  // Example: a shown width of 300.7 asks for 316 pixels, since 316.7 is truncated.
  const int w = static_cast<int>(width + 2 * kPad);
  const int h = pictureHeight(width) + static_cast<int>(2 * kPad);
  int oldW = 0, oldH = 0;
  get_size_request(oldW, oldH);
  // An unchanged request leaves onResized uncalled.
  if (w == oldW && h == oldH) return;
  set_size_request(w, h);
  if (hooks_.onResized) hooks_.onResized();
}

bool ImageEmbedView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double width = shownWidth();
  const int height = pictureHeight(width);
  cr->save();
  cr->translate(kPad, kPad);
  if (pixbuf_) {
    // Made once; cairo scales while it paints, and only what the frame
    // shows, instead of scaling and converting the whole picture per draw.
    if (!surface_) {
      surface_ = Cairo::RefPtr<Cairo::Surface>(
          new Cairo::Surface(gdk_cairo_surface_create_from_pixbuf(pixbuf_->gobj(), 1, nullptr), true));
    }
    cr->save();
    cr->rectangle(0, 0, width, height);
    cr->clip();
    // Maps the pixbuf's pixels onto the shown frame. The clip keeps the paint inside the frame,
    // and PAD repeats the edge pixels, so filtering does not fade the border into transparency.
    cr->scale(width / pixbuf_->get_width(), static_cast<double>(height) / pixbuf_->get_height());
    cr->set_source(surface_, 0, 0);
    auto pattern = cr->get_source();
    cairo_pattern_set_filter(pattern->cobj(), CAIRO_FILTER_GOOD);
    cairo_pattern_set_extend(pattern->cobj(), CAIRO_EXTEND_PAD);
    cr->paint();
    cr->restore();
  } else {
    cr->set_source_rgba(0.5, 0.5, 0.5, 0.25);
    // Drawn at the fixed side, matching shownWidth and pictureHeight without a pixbuf; the cross
    // spans 40 to 80 inside it.
    cr->rectangle(0, 0, kBrokenSide, kBrokenSide);
    cr->fill();
    cr->set_source_rgba(0.5, 0.5, 0.5, 0.9);
    cr->set_line_width(2);
    cr->move_to(40, 40);
    cr->line_to(80, 80);
    cr->move_to(80, 40);
    cr->line_to(40, 80);
    cr->stroke();
  }
  // The frame and handles need both selection and editability; each handle square is centred on a
  // corner of the picture.
  if (selected_ && hooks_.editable && hooks_.editable()) {
    cr->set_source_rgba(0.85, 0.9, 1.0, 1.0);
    cr->set_line_width(1.5);
    cr->rectangle(0, 0, width, height);
    cr->stroke();
    const std::pair<double, double> corners[] = {{0, 0}, {width, 0}, {0, height}, {width, height}};
    for (auto [hx, hy] : corners) {
      cr->rectangle(hx - kHandle / 2, hy - kHandle / 2, kHandle, kHandle);
      cr->set_source_rgb(1, 1, 1);
      cr->fill_preserve();
      cr->set_source_rgb(0.2, 0.2, 0.2);
      cr->set_line_width(1);
      cr->stroke();
    }
  }
  cr->restore();
  return true;
}

ImageEmbedView::Handle ImageEmbedView::handleAt(double x, double y) const {
  // A broken picture has no handles, so a press on it only selects it.
  if (!selected_ || !pixbuf_) return Handle::none;
  const double width = shownWidth();
  const double height = pictureHeight(width);
  // A point is on a handle within kHandle pixels of the corner in both directions, twice the reach
  // of the drawn square. The corners are tried top-left first, so on a tiny picture the earlier
  // corner wins.
  auto near = [](double a, double b) { return std::abs(a - b) <= kHandle; };
  // Event coordinates are shifted by the padding into picture coordinates.
  const double px = x - kPad, py = y - kPad;
  if (near(px, 0) && near(py, 0)) return Handle::topLeft;
  if (near(px, width) && near(py, 0)) return Handle::topRight;
  if (near(px, 0) && near(py, height)) return Handle::bottomLeft;
  if (near(px, width) && near(py, height)) return Handle::bottomRight;
  return Handle::none;
}

bool ImageEmbedView::on_button_press_event(GdkEventButton* event) {
  if (event->button != 1 || !hooks_.editable || !hooks_.editable()) return false;
  const auto handle = handleAt(event->x, event->y);
  // A press away from the handles selects the view, even one already selected, after telling the
  // editor through onSelect.
  if (handle == Handle::none) {
    if (hooks_.onSelect) hooks_.onSelect();
    setSelected(true);
    return true;
  }
  dragHandle_ = handle;
  // The drag is measured in root x from this point, against the width it had before the drag,
  // which may be unset.
  dragStartX_ = event->x_root;
  dragStartWidth_ = width_;
  return true;
}

bool ImageEmbedView::on_motion_notify_event(GdkEventMotion* event) {
  if (dragHandle_ == Handle::none) {
    if (get_window()) {
      const auto handle = handleAt(event->x, event->y);
      // Corners on the same diagonal share a resize cursor; away from the handles the pointer
      // cursor is shown.
      const char* cursor = handle == Handle::topLeft || handle == Handle::bottomRight   ? "nwse-resize"
                           : handle == Handle::topRight || handle == Handle::bottomLeft ? "nesw-resize"
                                                                                        : "pointer";
      get_window()->set_cursor(Gdk::Cursor::create(get_display(), cursor));
    }
    return false;
  }
  // Left-side handles pass left to draggedImageWidth together with the root-x distance from the
  // press.
  const bool left = dragHandle_ == Handle::topLeft || dragHandle_ == Handle::bottomLeft;
  width_ = draggedImageWidth(dragStartWidth_, event->x_root - dragStartX_, left);
  updateSize();
  queue_draw();
  return true;
}

bool ImageEmbedView::on_button_release_event(GdkEventButton*) {
  if (dragHandle_ == Handle::none) return false;
  dragHandle_ = Handle::none;
  dragStartWidth_.reset();
  // The drag state is cleared before the report, and a width reaches the document only when one is
  // set.
  if (width_ && hooks_.onWidthCommitted) hooks_.onWidthCommitted(*width_);
  return true;
}

}  // namespace tamlo::richtext
