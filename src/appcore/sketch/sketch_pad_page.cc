/*
 * Builds the full-screen sketch pad: a bar with back, title, undo, redo and confirm, a tool row
 * with a pen/eraser toggle, a width slider and colour dots, and a canvas, all backed by one
 * SketchModel. Drags on the canvas feed points into the model, and every edit calls changed, which
 * refreshes the button states and redraws. Confirming renders the strokes to PNG and hands the
 * data address to the done callback. Every other way out, including destruction, answers none, and
 * answer empties done_ before calling it, so the callback runs at most once. The stylesheet shared
 * with the image viewer lives here too.
 */
#include <cmath>

#include "l10n/app_texts.h"
#include "platform/log.h"
#include "sketch/sketch_pad_page.h"
#include "widgets/app_shell.h"

namespace tamlo::sketch {

namespace {

constexpr const char* kPadCss = R"css(
#tamlo-sketch-pad, #tamlo-image-viewer { background-color: #000000; }
#tamlo-sketch-bar, #tamlo-sketch-tools { background-color: #1c1c1c; }
#tamlo-viewer-bar { background-color: #000000; }
#tamlo-sketch-pad button, #tamlo-sketch-pad label, #tamlo-image-viewer button, #tamlo-image-viewer label,
#tamlo-sketch-pad scale value { color: #ffffff; }
#tamlo-sketch-pad button, #tamlo-image-viewer button { background: none; border: none; box-shadow: none; }
#tamlo-sketch-pad button:disabled label { color: alpha(#ffffff, 0.3); }
#tamlo-sketch-title, #tamlo-viewer-title { font-weight: 600; font-size: 17px; }
)css";

}  // namespace

void addDarkPageCss() {
  // The provider is created and loaded once and kept for the process. Each call then registers it
  // for the default screen at application priority, so these rules override theme styles.
  static Glib::RefPtr<Gtk::CssProvider> provider;
  if (!provider) {
    provider = Gtk::CssProvider::create();
    provider->load_from_data(kPadCss);
  }
  // Without a default screen, nothing is registered.
  if (auto screen = Gdk::Screen::get_default())
    Gtk::StyleContext::add_provider_for_screen(screen, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

namespace {

Gtk::Button* barButton(const std::string& name, const std::string& glyph, const std::string& tooltip) {
  auto* b = Gtk::make_managed<Gtk::Button>(glyph);
  b->set_name(name);
  b->set_tooltip_text(tooltip);
  b->set_relief(Gtk::RELIEF_NONE);
  b->set_size_request(44, 44);
  b->set_can_focus(false);
  return b;
}

void setSource(const Cairo::RefPtr<Cairo::Context>& cr, theme::Argb c, double opacity = 1) {
  // The colour's own alpha is multiplied by opacity, so a colour at alpha 128 with opacity 0.5
  // ends near a quarter.
  cr->set_source_rgba(theme::redOf(c) / 255.0, theme::greenOf(c) / 255.0, theme::blueOf(c) / 255.0,
                      opacity * theme::alphaOf(c) / 255.0);
}

// The pressure of a stylus event, when the device reports one.
std::optional<double> pressureOf(const GdkEvent* event) {
  double value = 0;
  // gdk_event_get_axis returns false when the event has no pressure axis, as with a mouse. Those
  // points then carry no pressure and keep the stroke's full width.
  if (event && gdk_event_get_axis(event, GDK_AXIS_PRESSURE, &value)) return value;
  return std::nullopt;
}

class SketchPadPage : public Gtk::Box {
 public:
  explicit SketchPadPage(SketchDone done) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), done_(std::move(done)) {
    set_name("tamlo-sketch-pad");
    addDarkPageCss();
    buildBar();
    buildTools();
    canvas_.set_name("tamlo-sketch-canvas");
    canvas_.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::POINTER_MOTION_MASK |
                       Gdk::TOUCH_MASK);
    canvas_.signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) {
      const double w = canvas_.get_allocated_width(), h = canvas_.get_allocated_height();
      // Erased areas show the page's black behind the canvas.
      cr->set_source_rgb(0, 0, 0);
      cr->paint();
      // Strokes are painted into a separate group, so the eraser's clear operator empties pixels
      // of that group only. The black painted below then shows through when the group is
      // composited.
      cr->push_group();
      paintSketch(cr, model_.strokes(), w, h);
      cr->pop_group_to_source();
      cr->paint();
      return true;
    });
    drag_ = Gtk::GestureDrag::create(canvas_);
    // Mouse drags are accepted as well as touches, and button 0 listens to every mouse button.
    drag_->set_touch_only(false);
    drag_->set_button(0);
    drag_->signal_drag_begin().connect([this](double x, double y) { onDrag(x, y, true); });
    drag_->signal_drag_update().connect([this](double dx, double dy) {
      double sx = 0, sy = 0;
      // The absolute point is the drag's start point plus the update's offset.
      drag_->get_start_point(sx, sy);
      onDrag(sx + dx, sy + dy, false);
    });
    pack_start(canvas_, true, true);
    refreshTools();
    show_all();
  }

  // If the page is destroyed while done_ is still set, the caller still gets none. After an
  // earlier answer, this call does nothing.
  ~SketchPadPage() override { answer(std::nullopt); }

  // Leaving without confirming answers none.
  void left() { answer(std::nullopt); }

 private:
  void buildBar() {
    bar_.set_name("tamlo-sketch-bar");
    bar_.set_size_request(-1, 52);
    auto* back = barButton("tamlo-sketch-back", "\xE2\x86\x90", "");
    back->signal_clicked().connect([this] { close(); });
    auto* title = Gtk::make_managed<Gtk::Label>(ui::texts().sketchTitle());
    title->set_name("tamlo-sketch-title");
    title->set_xalign(0);
    undo_ = barButton("tamlo-sketch-undo", "\xE2\x86\xB6", "Undo");
    redo_ = barButton("tamlo-sketch-redo", "\xE2\x86\xB7", "Redo");
    auto* confirm = barButton("tamlo-sketch-confirm", "\xE2\x9C\x93", ui::texts().pasteAction());
    undo_->signal_clicked().connect([this] {
      model_.undo();
      changed();
    });
    redo_->signal_clicked().connect([this] {
      model_.redo();
      changed();
    });
    confirm->signal_clicked().connect([this] { finish(); });
    bar_.pack_start(*back, false, false);
    bar_.pack_start(*title, true, true, 8);
    bar_.pack_start(*undo_, false, false);
    bar_.pack_start(*redo_, false, false);
    bar_.pack_start(*confirm, false, false, 4);
    pack_start(bar_, false, false);
  }

  void buildTools() {
    tools_.set_name("tamlo-sketch-tools");
    tools_.set_size_request(-1, 48);
    // The label and tooltip are left empty here because refreshTools fills them from the eraser
    // state.
    penToggle_ = barButton("tamlo-sketch-pen", "", "");
    penToggle_->signal_clicked().connect([this] {
      model_.toggleEraser();
      refreshTools();
    });
    width_.set_name("tamlo-sketch-width");
    width_.set_range(SketchModel::kMinWidth, SketchModel::kMaxWidth);
    width_.set_increments(1, 1);
    width_.set_digits(0);
    width_.set_round_digits(0);
    width_.set_value(model_.width());
    width_.set_value_pos(Gtk::POS_RIGHT);
    width_.set_can_focus(false);
    // The slider already limits values to whole numbers from 1 to 20, and setWidth rounds and
    // clamps again.
    width_.signal_value_changed().connect([this] { model_.setWidth(width_.get_value()); });
    tools_.pack_start(*penToggle_, false, false, 4);
    tools_.pack_start(width_, true, true, 8);
    for (size_t i = 0; i < kSketchColors.size(); ++i) {
      auto* dot = Gtk::make_managed<Gtk::DrawingArea>();
      dot->set_name("tamlo-sketch-color-" + std::to_string(i));
      dot->set_size_request(36, 36);
      dot->add_events(Gdk::BUTTON_PRESS_MASK | Gdk::TOUCH_MASK);
      const theme::Argb color = kSketchColors[i];
      // Each dot draws a filled circle of its colour and a ring around it. The ring is bright and
      // thicker only when the pen, not the eraser, has that colour.
      dot->signal_draw().connect([this, color, dot](const Cairo::RefPtr<Cairo::Context>& cr) {
        const double cx = dot->get_allocated_width() / 2.0, cy = dot->get_allocated_height() / 2.0;
        setSource(cr, color);
        cr->arc(cx, cy, 11, 0, 2 * M_PI);
        cr->fill();
        const bool chosen = !model_.eraser() && model_.penColor() == color;
        cr->set_source_rgba(1, 1, 1, chosen ? 1 : 0.25);
        cr->set_line_width(chosen ? 2.5 : 1);
        cr->arc(cx, cy, 14, 0, 2 * M_PI);
        cr->stroke();
        return true;
      });
      dot->signal_button_press_event().connect([this, color](GdkEventButton*) {
        // chooseColor also leaves eraser mode, and refreshTools then redraws every dot so the ring
        // moves.
        model_.chooseColor(color);
        refreshTools();
        return true;
      });
      dots_.push_back(dot);
      tools_.pack_start(*dot, false, false, 2);
    }
    pack_start(tools_, false, false);
  }

  void refreshTools() {
    const bool eraser = model_.eraser();
    penToggle_->set_label(eraser ? "\xE2\x8C\xAB" : "\xE2\x9C\x8E");
    penToggle_->set_tooltip_text(eraser ? ui::texts().eraserActiveTooltip() : ui::texts().penActiveTooltip());
    // Every dot must redraw, because the chosen ring depends on both the pen colour and the eraser
    // state.
    for (auto* d : dots_) d->queue_draw();
    undo_->set_sensitive(model_.canUndo());
    redo_->set_sensitive(model_.canRedo());
  }

  void changed() {
    refreshTools();
    canvas_.queue_draw();
  }

  void onDrag(double x, double y, bool start) {
    // Pressure is read from the gesture's latest event for its current sequence, so each point
    // carries the pressure at that moment.
    SketchPoint p{x, y, pressureOf(drag_->get_last_event(drag_->get_current_sequence()))};
    if (start)
      model_.startStroke(p);
    else
      model_.appendPoint(p);
    // Each point triggers a tool refresh and a full canvas redraw.
    changed();
  }

  void finish() {
    // An unmapped canvas has no usable size to render at, so confirming just leaves and answers
    // none.
    if (!canvas_.get_mapped()) {
      close();
      return;
    }
    auto png =
        renderSketchPng(model_.strokes(), canvas_.get_allocated_width(), canvas_.get_allocated_height());
    auto address = pngDataAddress(png);
    if (!address) return;  // nothing encoded: the pad stays open
    // The data address is answered before close, so close's own answer of none finds done_ empty
    // and does nothing.
    answer(std::move(address));
    close();
  }

  void close() {
    if (auto* shell = widgets::AppShell::of(*this)) {
      // The page pops only when it is on top. If another page was pushed over it, or the navigator
      // already removed it, the stack is left alone.
      if (shell->navigator().top() == this) shell->navigator().pop();
    }
    answer(std::nullopt);
  }

  void answer(std::optional<std::string> result) {
    // done_ is moved out and cleared before the call. A re-entering callback, or the destructor
    // later, therefore cannot run it a second time.
    if (auto done = std::move(done_)) {
      done_ = nullptr;
      done(std::move(result));
    }
  }

  SketchDone done_;
  SketchModel model_;
  Gtk::Box bar_{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::Box tools_{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::Button* undo_ = nullptr;
  Gtk::Button* redo_ = nullptr;
  Gtk::Button* penToggle_ = nullptr;
  Gtk::Scale width_{Gtk::ORIENTATION_HORIZONTAL};
  std::vector<Gtk::DrawingArea*> dots_;
  Gtk::DrawingArea canvas_;
  Glib::RefPtr<Gtk::GestureDrag> drag_;
};

}  // namespace

void openSketchPad(Gtk::Widget& parent, SketchDone done) {
  auto* shell = widgets::AppShell::of(parent);
  if (!shell) {
    log::line("sketch", "no window to open the sketch pad in");
    // The caller still gets its answer of none when there is nowhere to open the pad.
    if (done) done(std::nullopt);
    return;
  }
  auto* page = Gtk::make_managed<SketchPadPage>(std::move(done));
  // The second argument is a callback handed to the navigator. It calls left, which answers none
  // unless an answer was already given.
  shell->navigator().push(page, [page] { page->left(); });
}

}  // namespace tamlo::sketch
