/*
 * Shows one decoded image on a black full-screen page with a bar holding a back button, the file
 * name and an open-in-browser button; openImageViewer pushes it onto the app shell's navigator.
 * The constructor decodes the bytes once into image_, and a failed decode leaves it null so the
 * drawing area paints a cracked-frame placeholder. Scrolling changes zoom_ and dragging changes
 * offset_. Both only queue a redraw, so draw rebuilds the whole transform from those two values
 * each time.
 */
#include <algorithm>
#include <cmath>

#include "l10n/app_texts.h"
#include "sketch/sketch_pad_page.h"
#include "widgets/app_shell.h"

namespace tamlo::sketch {

namespace {

constexpr double kMinZoom = 0.1;
constexpr double kMaxZoom = 8;

// Only web addresses leave the app: an address from a server must never
// start a local program.
bool isWebAddress(const std::string& url) {
  return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
}

class ImageViewerPage : public Gtk::Box {
 public:
  explicit ImageViewerPage(ImageViewerArgs args)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), url_(std::move(args.url)), openUrl_(std::move(args.openUrl)) {
    set_name("tamlo-image-viewer");
    addDarkPageCss();
    auto* bar = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
    bar->set_name("tamlo-viewer-bar");
    bar->set_size_request(-1, 52);
    auto* back = Gtk::make_managed<Gtk::Button>("\xE2\x86\x90");
    back->set_name("tamlo-viewer-back");
    back->set_relief(Gtk::RELIEF_NONE);
    back->signal_clicked().connect([this] {
      if (auto* shell = widgets::AppShell::of(*this)) shell->navigator().pop();
    });
    auto* title = Gtk::make_managed<Gtk::Label>(args.fileName);
    title->set_name("tamlo-viewer-title");
    title->set_xalign(0);
    title->set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
    auto* open = Gtk::make_managed<Gtk::Button>("\xE2\xA4\x93");
    open->set_name("tamlo-viewer-open");
    open->set_relief(Gtk::RELIEF_NONE);
    open->set_tooltip_text(ui::texts().openInBrowser());
    // The button is greyed out unless the address passes the same check the click repeats and an
    // opener was given.
    open->set_sensitive(isWebAddress(url_) && openUrl_);
    open->signal_clicked().connect([this] {
      if (isWebAddress(url_) && openUrl_) openUrl_(url_);
    });
    bar->pack_start(*back, false, false);
    bar->pack_start(*title, true, true, 8);
    bar->pack_start(*open, false, false, 4);
    pack_start(*bar, false, false);

    // A null result selects the broken widget name and makes draw show the placeholder.
    image_ = decodeImage(args.bytes, args.limits);
    view_.set_name(image_ ? "tamlo-viewer-image" : "tamlo-viewer-broken");
    view_.add_events(Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK | Gdk::BUTTON_PRESS_MASK |
                     Gdk::BUTTON_MOTION_MASK);
    view_.signal_draw().connect(sigc::mem_fun(*this, &ImageViewerPage::draw));
    view_.signal_scroll_event().connect(sigc::mem_fun(*this, &ImageViewerPage::onScroll));
    pan_ = Gtk::GestureDrag::create(view_);
    // Drag updates report offsets from the drag's start, so the pan at drag start is saved and
    // each update adds dx, dy to that saved value.
    pan_->signal_drag_begin().connect([this](double, double) { panStart_ = offset_; });
    pan_->signal_drag_update().connect([this](double dx, double dy) {
      offset_ = {panStart_.first + dx, panStart_.second + dy};
      view_.queue_draw();
    });
    pack_start(view_, true, true);
    show_all();
  }

 private:
  bool draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    const double w = view_.get_allocated_width(), h = view_.get_allocated_height();
    cr->set_source_rgb(0, 0, 0);
    cr->paint();
    if (!image_) {
      drawBroken(cr, w / 2, h / 2);
      return true;
    }
    const double iw = image_->get_width(), ih = image_->get_height();
    // The image is shrunk to fit but never enlarged past its own size before zoom applies. For
    // example, a 2000x1000 image in an 800x600 view gets min(0.4, 0.6, 1) = 0.4, and at zoom 2 it
    // is drawn at 0.8.
    const double fit = std::min({w / iw, h / ih, 1.0}) * zoom_;
    // The origin moves to the view's centre plus the pan, and the pixbuf is placed at minus half
    // its size, so its centre lands there and zoom scales about it.
    cr->translate(w / 2 + offset_.first, h / 2 + offset_.second);
    cr->scale(fit, fit);
    Gdk::Cairo::set_source_pixbuf(cr, image_, -iw / 2, -ih / 2);
    cr->paint();
    return true;
  }

  // A faint picture frame with a crack through it.
  static void drawBroken(const Cairo::RefPtr<Cairo::Context>& cr, double cx, double cy) {
    cr->set_source_rgba(1, 1, 1, 0.3);
    cr->set_line_width(3);
    cr->rectangle(cx - 32, cy - 26, 64, 52);
    cr->stroke();
    cr->move_to(cx - 6, cy - 26);
    cr->line_to(cx + 4, cy - 4);
    cr->line_to(cx - 4, cy + 6);
    cr->line_to(cx + 6, cy + 26);
    cr->stroke();
  }

  bool onScroll(GdkEventScroll* e) {
    double dy = 0;
    if (e->direction == GDK_SCROLL_UP) dy = -1;
    if (e->direction == GDK_SCROLL_DOWN) dy = 1;
    // Discrete wheel steps count as one unit, while smooth scrolling uses its fractional delta.
    if (e->direction == GDK_SCROLL_SMOOTH) dy = e->delta_y;
    // Each unit up multiplies zoom by 1.15 and each unit down divides it. From 1, two steps up
    // give about 1.32, and the clamp keeps the result within 0.1..8.
    zoom_ = std::clamp(zoom_ * std::pow(1.15, -dy), kMinZoom, kMaxZoom);
    view_.queue_draw();
    return true;
  }

  std::string url_;
  std::function<void(const std::string&)> openUrl_;
  Glib::RefPtr<Gdk::Pixbuf> image_;
  Gtk::DrawingArea view_;
  Glib::RefPtr<Gtk::GestureDrag> pan_;
  double zoom_ = 1;
  std::pair<double, double> offset_{0, 0}, panStart_{0, 0};
};

}  // namespace

void openImageViewer(Gtk::Widget& parent, ImageViewerArgs args) {
  auto* shell = widgets::AppShell::of(parent);
  // Without an app shell around parent, the viewer silently does not open.
  if (!shell) return;
  shell->navigator().push(Gtk::make_managed<ImageViewerPage>(std::move(args)));
}

}  // namespace tamlo::sketch
