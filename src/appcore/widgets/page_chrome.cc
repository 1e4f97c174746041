/*
 * Draws the app's page chrome with Cairo on GTK 3. It provides circular header icon buttons, a bar
 * that moves extra actions into a popup menu, a row of page dots, edge strips that take taps and
 * horizontal drags, a title row that swipes to trigger actions, a label that switches between one
 * and two lines, and a segment button. Shared helpers build white-tinted icons, rounded paths and
 * colours from packed values. Each widget keeps its options by value and calls out through
 * std::function. The drag and swipe widgets keep gesture state in members between the begin,
 * update and end signals.
 */
#include "widgets/page_chrome.h"

#include <algorithm>
#include <cmath>

#include "l10n/app_texts.h"
#include "platform/log.h"
#include "theme/color.h"
#include "theme/theme_css.h"

namespace tamlo::widgets {
namespace {

// The channels are read with the theme helpers and scaled to 0..1, and the colour's own alpha is
// multiplied by opacity; for example, alpha 255 at opacity 0.3 gives 0.3.
void setSource(const Cairo::RefPtr<Cairo::Context>& cr, uint32_t argb, double opacity = 1.0) {
  cr->set_source_rgba(theme::redOf(argb) / 255.0, theme::greenOf(argb) / 255.0, theme::blueOf(argb) / 255.0,
                      theme::alphaOf(argb) / 255.0 * opacity);
}

void roundedRect(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double r) {
  // The radius is capped at half the width and half the height; a 10x6 rectangle with r=8 gets r=3
  // and comes out as a pill instead of overlapping arcs.
  r = std::min({r, w / 2, h / 2});
  // Starting a new sub-path keeps the first arc from drawing a line from the current point.
  cr->begin_new_sub_path();
  // Corners run clockwise from the top-right: top-right, bottom-right, bottom-left, top-left.
  // Cairo joins the arcs with the straight edges, and close_path finishes the left side.
  cr->arc(x + w - r, y + r, r, -M_PI / 2, 0);
  cr->arc(x + w - r, y + h - r, r, 0, M_PI / 2);
  cr->arc(x + r, y + h - r, r, M_PI / 2, M_PI);
  cr->arc(x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cr->close_path();
}

// A symbolic icon tinted white, at size pixels.
Glib::RefPtr<Gdk::Pixbuf> whiteIcon(const std::string& name, int size) {
  auto theme = Gtk::IconTheme::get_default();
  // An empty RefPtr means no icon; every caller tests it before painting.
  if (!theme || name.empty()) return {};
  try {
    // FORCE_SIZE scales the icon to exactly size pixels, so the callers' centring, which assumes
    // size, stays right.
    auto info = theme->lookup_icon(name, size, Gtk::ICON_LOOKUP_FORCE_SIZE);
    if (!info) return {};
    bool wasSymbolic = false;
    // All four colours are white, so every part of a symbolic icon is tinted white; wasSymbolic is
    // not read.
    return info.load_symbolic(Gdk::RGBA("white"), Gdk::RGBA("white"), Gdk::RGBA("white"), Gdk::RGBA("white"),
                              wasSymbolic);
  } catch (const Glib::Error& e) {
    // A failed load is logged and treated as no icon, so the exception does not leave the draw
    // handler.
    log::error("ui", "icon " + name + " not drawn", e.what().raw());
    return {};
  }
}

void setHandCursor(Gtk::Widget& w) {
  // Does nothing until the widget has a GdkWindow; the cursor is set on that whole window.
  if (auto win = w.get_window()) win->set_cursor(Gdk::Cursor::create(w.get_display(), "pointer"));
}

}  // namespace

// Uses the window's width when the widget sits in a real toplevel. An unparented widget is its own
// non-toplevel root, so its own width is used instead.
double windowWidthOf(Gtk::Widget& widget) {
  Gtk::Widget* top = widget.get_toplevel();
  return top && top->get_is_toplevel() ? top->get_allocated_width() : widget.get_allocated_width();
}

// ---- HeaderIconButton ------------------------------------------------------

HeaderIconButton::HeaderIconButton(Options options)
    : options_(std::move(options)), metrics_(headerMetrics(options_.compact)) {
  set_name("tamlo-header-button");
  // The leading gap is blank space before the circle; on_draw shifts the circle right by the same
  // gap.
  const int gap = options_.leadingGap ? static_cast<int>(metrics_.leadingGap) : 0;
  // Room for the badge that sits just outside the circle.
  set_size_request(gap + static_cast<int>(metrics_.buttonDiameter) + 2,
                   static_cast<int>(metrics_.buttonDiameter) + 2);
  set_valign(Gtk::ALIGN_CENTER);
  if (!options_.tooltip.empty()) set_tooltip_text(options_.tooltip);
  // Only a button with onTap asks for press, release and enter events; without one it gets none of
  // them.
  if (options_.onTap) add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::ENTER_NOTIFY_MASK);
}

bool HeaderIconButton::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double gap = options_.leadingGap ? metrics_.leadingGap : 0;
  const double d = metrics_.buttonDiameter;
  // The centre is offset by 1 on each axis, half of the 2 extra pixels reserved; with no gap, a
  // 36-pixel diameter puts the centre at (19,19).
  const double cx = gap + d / 2 + 1, cy = d / 2 + 1;
  cr->arc(cx, cy, d / 2, 0, 2 * M_PI);
  // Active buttons get a light wash and the others a dark one. fill_preserve keeps the circle path
  // for the rim stroke.
  if (options_.active)
    cr->set_source_rgba(1, 1, 1, 0.28);
  else
    cr->set_source_rgba(0, 0, 0, 0.18);
  cr->fill_preserve();
  cr->set_line_width(metrics_.rimWidth);
  cr->set_source_rgba(1, 1, 1, 0.30);
  cr->stroke();
  const int iconSize = static_cast<int>(metrics_.iconSize);
  // The icon is centred on the circle; if the icon lookup fails, only the circle and rim are
  // drawn.
  if (auto icon = whiteIcon(options_.icon, iconSize)) {
    Gdk::Cairo::set_source_pixbuf(cr, icon, cx - iconSize / 2.0, cy - iconSize / 2.0);
    cr->paint();
  }
  if (options_.badge) {
    // bx = gap + d + 2 - r and by = r, so the badge's right and top edges touch the size request's
    // right and top edges, overlapping the circle's top-right.
    const double r = 5.5;
    const double bx = gap + d + 1 - r + 1, by = 1 + r - 1;
    cr->arc(bx, by, r, 0, 2 * M_PI);
    setSource(cr, 0xFFFFC947);
    cr->fill_preserve();
    cr->set_line_width(1);
    cr->set_source_rgba(0, 0, 0, 0.6);
    cr->stroke();
  }
  return true;
}

bool HeaderIconButton::on_button_release_event(GdkEventButton* event) {
  // Only the primary button triggers; any other button returns false, so the event propagates.
  if (event->button == 1 && options_.onTap) {
    // A copy is called so the callable stays alive even if tapping destroys this button; nothing
    // after the call touches members.
    auto tap = options_.onTap;
    tap();
    return true;
  }
  return false;
}

bool HeaderIconButton::on_enter_notify_event(GdkEventCrossing*) {
  if (options_.onTap) setHandCursor(*this);
  // Returns false so other enter handlers still run.
  return false;
}

// The returned widget is managed, so the container it is packed into owns it.
HeaderIconButton* makeHeaderBackButton(std::function<void()> onTap, bool compact) {
  HeaderIconButton::Options o;
  o.icon = "go-previous-symbolic";
  o.onTap = std::move(onTap);
  o.tooltip = ui::texts().backTooltip();
  o.compact = compact;
  auto* b = Gtk::make_managed<HeaderIconButton>(std::move(o));
  // Renamed after construction so the back button can be styled apart from the other header
  // buttons.
  b->set_name("tamlo-back-button");
  return b;
}

// ---- HeaderActionsBar ------------------------------------------------------

HeaderActionsBar::HeaderActionsBar(std::vector<HeaderAction> actions, double maxWidth, bool compact,
                                   double slotNormal, double slotCompact)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0) {
  set_name("tamlo-header-actions");
  // Actions without onTap are dropped before layout, so they take no slot. If none remain, the box
  // stays empty and no menu is built.
  std::erase_if(actions, [](const HeaderAction& a) { return !a.onTap; });
  if (actions.empty()) return;
  // layoutHeaderActions splits the actions into inline buttons and an overflow list that fits
  // maxWidth, with the slot width chosen by compact.
  layout_ = layoutHeaderActions(actions, maxWidth, compact ? slotCompact : slotNormal);
  for (const auto& a : layout_.inlineActions) {
    HeaderIconButton::Options o{a.icon, a.onTap, a.label, a.active, compact, false, true};
    auto* button = Gtk::make_managed<HeaderIconButton>(std::move(o));
    if (!a.name.empty()) button->set_name(a.name);
    pack_start(*button, false, false);
  }
  if (layout_.hasMenu()) {
    for (const auto& a : layout_.overflow) {
      auto* item = Gtk::make_managed<Gtk::MenuItem>();
      auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
      auto* icon = Gtk::make_managed<Gtk::Image>();
      icon->set_from_icon_name(a.icon, Gtk::ICON_SIZE_MENU);
      icon->set_pixel_size(18);
      row->pack_start(*icon, false, false);
      row->pack_start(*Gtk::make_managed<Gtk::Label>(a.label), false, false);
      // Each menu row asks for a height of 40 pixels (48 - 8).
      row->set_size_request(-1, 48 - 8);
      item->add(*row);
      // The callback is copied into the lambda, so the menu item keeps it independently of
      // layout_.
      auto tap = a.onTap;
      item->signal_activate().connect([tap] { tap(); });
      menu_.append(*item);
    }
    // New menu items are hidden; show_all makes them appear when the menu pops up.
    menu_.show_all();
    HeaderIconButton::Options more{"view-more-horizontal-symbolic", {}, "", false, compact, false, true};
    // popup_at_pointer(nullptr) places the menu at the pointer using the current event. The lambda
    // captures this, which is valid because the button is a child of this bar.
    more.onTap = [this] { menu_.popup_at_pointer(nullptr); };
    auto* moreButton = Gtk::make_managed<HeaderIconButton>(std::move(more));
    moreButton->set_name("tamlo-header-more");
    pack_start(*moreButton, false, false);
    menu_.attach_to_widget(*moreButton);
  }
}

// ---- PageDots --------------------------------------------------------------

PageDots::PageDots(int current, int count, std::function<void(int)> onTap, uint32_t argb)
    : current_(current), count_(count), onTap_(std::move(onTap)), argb_(argb) {
  set_name("tamlo-page-dots");
  set_size_request(-1, 16);
  // Clicks are listened for only when a callback was given.
  if (onTap_) add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
}

void PageDots::setCurrent(int current) {
  current_ = current;
  queue_draw();
}

double PageDots::rowWidth() const {
  double total = 0;
  // Each slot is 9 + dot + 9, so 24 for a plain dot and 36 for the current one; three dots with
  // current 1 give 24+36+24 = 84. A current outside 0..count-1 makes every dot plain.
  for (int i = 0; i < count_; ++i) total += 18 + (i == current_ ? 18 : 6);
  return total;
}

bool PageDots::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // Slots: 9 + dot + 9 each; current dot 18 wide, others 6.
  double x = (get_allocated_width() - rowWidth()) / 2;
  const double y = (get_allocated_height() - 6) / 2.0;
  for (int i = 0; i < count_; ++i) {
    const double w = i == current_ ? 18 : 6;
    x += 9;
    roundedRect(cr, x, y, w, 6, 3);
    // The current dot is drawn at 0.85 opacity and the others at 0.30, both scaled by the colour's
    // own alpha.
    setSource(cr, argb_, i == current_ ? 0.85 : 0.30);
    cr->fill();
    x += w + 9;
  }
  return true;
}

bool PageDots::on_button_release_event(GdkEventButton* event) {
  if (!onTap_ || event->button != 1) return false;
  // The hit test walks the same slots as on_draw, margins included, so a tap anywhere in a slot
  // picks that page; a tap outside every slot returns false.
  double x = (get_allocated_width() - rowWidth()) / 2;
  for (int i = 0; i < count_; ++i) {
    const double slot = 18 + (i == current_ ? 18 : 6);
    if (event->x >= x && event->x < x + slot) {
      onTap_(i);
      return true;
    }
    x += slot;
  }
  return false;
}

// ---- NavEdge ---------------------------------------------------------------

NavEdge::NavEdge(Options options) : options_(std::move(options)) {
  set_name(options_.left ? "tamlo-nav-edge-left" : "tamlo-nav-edge-right");
  // The strip has no visible window and draws on its parent. With above_child false, its input
  // window sits below the pad's.
  set_visible_window(false);
  set_above_child(false);
  // The strip is 30 wide; the pad is 26x72, centred vertically and held against the outer side.
  set_size_request(30, -1);
  pad_.set_size_request(26, 72);
  pad_.set_valign(Gtk::ALIGN_CENTER);
  pad_.set_halign(options_.left ? Gtk::ALIGN_START : Gtk::ALIGN_END);
  pad_.set_name("tamlo-nav-edge-pad");
  add(pad_);
  pad_.signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) {
    // With showChevron off nothing is drawn, but the strip still takes taps and drags.
    if (!options_.showChevron) return true;
    const double w = pad_.get_allocated_width(), h = pad_.get_allocated_height();
    // Outer edge square, inner corners rounded 8.
    const double r = 8;
    cr->begin_new_sub_path();
    // The left strip is square on its outer left edge and rounded at its inner corners; the right
    // strip mirrors it.
    if (options_.left) {
      cr->move_to(0, 0);
      cr->arc(w - r, r, r, -M_PI / 2, 0);
      cr->arc(w - r, h - r, r, 0, M_PI / 2);
      cr->line_to(0, h);
    } else {
      cr->move_to(w, 0);
      cr->line_to(w, h);
      cr->arc(r, h - r, r, M_PI / 2, M_PI);
      cr->arc(r, r, r, M_PI, 3 * M_PI / 2);
    }
    cr->close_path();
    if (hovered_) {
      cr->set_source_rgba(0.5, 0.5, 0.5, 0.10);
    } else {
      // The gradient runs from dark at the outer edge (0.28, or 0.12 when disabled) to clear at
      // the inner edge; hovering replaces it with a flat grey wash.
      auto shade = Cairo::LinearGradient::create(options_.left ? 0 : w, 0, options_.left ? w : 0, 0);
      shade->add_color_stop_rgba(0, 0, 0, 0, options_.enabled ? 0.28 : 0.12);
      shade->add_color_stop_rgba(1, 0, 0, 0, 0);
      cr->set_source(shade);
    }
    cr->fill();
    if (auto icon = whiteIcon(options_.left ? "go-previous-symbolic" : "go-next-symbolic", 22)) {
      Gdk::Cairo::set_source_pixbuf(cr, icon, (w - 22) / 2, (h - 22) / 2);
      // Chevron opacity is 0.3 when disabled, 0.75 when idle and 0.95 when hovered.
      cr->paint_with_alpha(chevronOpacity());
    }
    return true;
  });
  // A disabled strip gets no event masks, no hover and no drag gesture; it only draws.
  if (options_.enabled) {
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::ENTER_NOTIFY_MASK |
               Gdk::LEAVE_NOTIFY_MASK | Gdk::POINTER_MOTION_MASK);
    if (options_.onTap) {
      // The pad has a window of its own: unless it takes button events
      // itself, a click on it goes to the widget that owns the window below
      // (the overlay) and never reaches the strip.
      pad_.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
      signal_enter_notify_event().connect([this](GdkEventCrossing*) {
        hovered_ = true;
        setHandCursor(*this);
        // Hover changes only the pad's drawing, so only the pad is redrawn.
        pad_.queue_draw();
        return false;
      });
      signal_leave_notify_event().connect([this](GdkEventCrossing*) {
        hovered_ = false;
        pad_.queue_draw();
        return false;
      });
      // Only a click on the pad taps: the release that ends a drag does not.
      signal_button_release_event().connect([this](GdkEventButton* e) {
        const auto pad = pad_.get_window();
        // The release must carry the pad's own GdkWindow, so a click on the strip outside the pad
        // does not tap. dragged_ keeps the release that ends a drag from tapping.
        if (e->button == 1 && options_.onTap && !dragged_ && pad && e->window == pad->gobj())
          options_.onTap();
        // Returns false so the release keeps propagating.
        return false;
      });
    }
    drag_ = Gtk::GestureDrag::create(*this);
    // Bubble phase, so the pad and other children see events first while the gesture still tracks
    // the drag on this widget.
    drag_->set_propagation_phase(Gtk::PHASE_BUBBLE);
    // The axis takes each update's own distance, measured on the screen: the
    // strip moves with its pane, so offsets within it would fall short.
    drag_->signal_drag_begin().connect([this](double, double) {
      dragged_ = false;
      // Records the pointer's screen x, or 0 if the event has no root coordinates.
      dragX_ = gestureRootX(GTK_GESTURE(drag_->gobj())).value_or(0);
    });
    drag_->signal_drag_update().connect([this](double, double) {
      const auto x = gestureRootX(GTK_GESTURE(drag_->gobj()));
      // Updates with no screen movement are skipped, so a press without motion leaves dragged_
      // false and can still tap.
      if (!x || *x == dragX_) return;
      dragged_ = true;
      // onDragUpdate gets the step since the last update, not the total; root x 100, 104, 101
      // gives +4, then -3.
      if (options_.onDragUpdate) options_.onDragUpdate(*x - dragX_);
      dragX_ = *x;
    });
    drag_->signal_drag_end().connect([this](double, double) {
      // onDragEnd always receives 0, whatever the length of the drag.
      if (options_.onDragEnd) options_.onDragEnd(0);
    });
    drag_->signal_cancel().connect([this](GdkEventSequence*) {
      if (options_.onDragCancel) options_.onDragCancel();
    });
  }
}

// Reads the screen x of the event of the gesture's most recently updated sequence; returns nullopt
// when there is no event or the event has no coordinates.
std::optional<double> gestureRootX(GtkGesture* g) {
  const GdkEvent* event = gtk_gesture_get_last_event(g, gtk_gesture_get_last_updated_sequence(g));
  double x = 0, y = 0;
  if (!event || !gdk_event_get_root_coords(event, &x, &y)) return std::nullopt;
  return x;
}

double NavEdge::chevronOpacity() const {
  if (!options_.enabled) return 0.3;
  return hovered_ ? 0.95 : 0.75;
}

// ---- SwipeTitle ------------------------------------------------------------

SwipeTitle::SwipeTitle(Options options, Gtk::Widget& child)
    : options_(std::move(options)),
      key_("swipe_title_" + options_.id),
      child_(child),
      baseStart_(child.get_margin_start()),
      baseEnd_(child.get_margin_end()) {
  set_name("tamlo-swipe-title");
  set_visible_window(false);
  add(child_);
  // No gesture is made when neither direction is allowed, so the title then behaves like a plain
  // box.
  if (rightAllowed() || leftAllowed()) {
    drag_ = Gtk::GestureDrag::create(*this);
    // Capture phase, so the gesture sees drags before the child does, even over buttons inside it.
    drag_->set_propagation_phase(Gtk::PHASE_CAPTURE);
    drag_->signal_drag_update().connect([this](double dx, double dy) {
      // A mostly vertical drag is ignored while the row is at rest, so scrolling a list does not
      // start a swipe; once the row has moved, vertical drift no longer stops it.
      if (std::abs(dx) < std::abs(dy) && offset_ == 0) return;
      // A disallowed direction is pinned to 0 instead of being ignored, so dragging back past the
      // start puts the row home.
      if (dx > 0 && !rightAllowed()) dx = 0;
      if (dx < 0 && !leftAllowed()) dx = 0;
      setOffset(dx);
    });
    drag_->signal_drag_end().connect([this](double dx, double) {
      // The outcome is decided from the last shown offset, not from the end event's dx.
      const int outcome = outcomeFor(offset_ != 0 ? offset_ : 0);
      (void)dx;
      setOffset(0);  // the row never leaves
      if (outcome == 0) return;
      // The chosen action is copied out of options_ before the idle, so the idle holds its own
      // callable.
      auto action = outcome > 0 ? options_.onSwipeRight : options_.onSwipeLeft;
      // After the frame that shows the row back in place.
      Glib::signal_idle().connect_once([action] {
        if (action) action();
      });
    });
  }
}

bool SwipeTitle::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // A title of stacked marks draws far outside its own lines: it stays in
  // the band and off the app bar above.
  cr->rectangle(0, 0, get_allocated_width(), get_allocated_height());
  // Clipping to the allocation first keeps both the backdrop and the child's drawing inside it.
  cr->clip();
  // The backdrop is drawn only while the row is displaced; the child is drawn over it, pushed
  // aside by its margins.
  if (offset_ != 0) drawBackground(cr);
  return Gtk::EventBox::on_draw(cr);
}

void SwipeTitle::drawBackground(const Cairo::RefPtr<Cairo::Context>& cr) {
  // A drag to the right means complete, or reopen when options_.done is set; a drag to the left
  // means delete.
  const bool right = offset_ > 0;
  const std::string label = right ? (options_.done ? ui::texts().swipeReopen() : ui::texts().swipeComplete())
                                  : ui::texts().deleteAction();
  const std::string iconName =
      right ? (options_.done ? "edit-undo-symbolic" : "object-select-symbolic") : "user-trash-symbolic";
  drawSwipeBackdrop(cr, *this, get_allocated_width(), get_allocated_height(), right ? 0xFF1B5E20 : 0xFFB71C1C,
                    label, iconName, right);
}

void drawSwipeBackdrop(const Cairo::RefPtr<Cairo::Context>& cr, Gtk::Widget& widget, double w, double h,
                       uint32_t argb, const std::string& label, const std::string& iconName, bool atLeft,
                       double alpha) {
  // Fills the whole w x h area, then draws a white 28-pixel icon and a 15-pixel semibold label,
  // each centred vertically and drawn at alpha.
  setSource(cr, argb);
  cr->rectangle(0, 0, w, h);
  cr->fill();
  auto layout = widget.create_pango_layout(label);
  Pango::FontDescription font;
  font.set_absolute_size(15 * PANGO_SCALE);
  font.set_weight(Pango::WEIGHT_SEMIBOLD);
  layout->set_font_description(font);
  int tw = 0, th = 0;
  layout->get_pixel_size(tw, th);
  auto icon = whiteIcon(iconName, 28);
  auto drawIcon = [&](double at) {
    if (!icon) return;
    Gdk::Cairo::set_source_pixbuf(cr, icon, at, (h - 28) / 2);
    cr->paint_with_alpha(alpha);
  };
  auto drawLabel = [&](double at) {
    cr->set_source_rgba(1, 1, 1, alpha);
    cr->move_to(at, (h - th) / 2);
    layout->show_in_cairo_context(cr);
  };
  // Right: 28 from the left edge, icon, 10 gap, label; left: label, gap, icon, 28 from the right edge.
  if (atLeft) {
    // The icon sits at 28; the label follows the icon and a 10-pixel gap, at 66.
    drawIcon(28);
    drawLabel(28 + 28 + 10);
  } else {
    // The group is right-aligned: with w 400 and a label 80 wide, the label starts at 254 and the
    // icon at 344, ending 28 pixels from the edge.
    const double x = w - 28 - 28 - 10 - tw;
    drawLabel(x);
    drawIcon(x + tw + 10);
  }
}

int SwipeTitle::outcomeFor(double dx) const {
  // A floor of 1 keeps an unallocated row from having a threshold of 0.
  const double width = std::max(1, get_allocated_width());
  // Dismiss point: 40 % of the row's width.
  if (dx >= width * 0.4 && rightAllowed()) return 1;
  if (dx <= -width * 0.4 && leftAllowed()) return -1;
  return 0;
}

void SwipeTitle::setOffset(double dx) {
  offset_ = dx;
  // The offset is shown through margins: a positive dx widens the start margin and a negative dx
  // widens the end margin, with fractions truncated. At 0 the original margins come back.
  child_.set_margin_start(baseStart_ + (dx > 0 ? static_cast<int>(dx) : 0));
  child_.set_margin_end(baseEnd_ + (dx < 0 ? static_cast<int>(-dx) : 0));
  queue_draw();
}

// ---- AutoFitText -----------------------------------------------------------

AutoFitText::AutoFitText(const std::string& text, bool shrink) : Gtk::Label(text), shrink_(shrink) {
  set_xalign(0);
  set_ellipsize(Pango::ELLIPSIZE_END);
  // The label starts on one ellipsized line; set_lines(2) caps the wrapped form at two lines.
  set_lines(2);
  set_line_wrap(false);
  set_single_line_mode(true);
}

bool AutoFitText::fitTo(int width) {
  // Lay the text out once on one line to decide between one and two lines.
  auto probe = create_pango_layout(get_text());
  int w = 0, h = 0;
  probe->get_pixel_size(w, h);
  const bool needTwo = w > width + 0.5;
  // Returns false when the mode is unchanged, so allocations at the same mode set nothing.
  if (needTwo == twoLines_) return false;
  twoLines_ = needTwo;
  set_line_wrap(needTwo);
  set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  set_single_line_mode(!needTwo);
  if (needTwo && shrink_) {
    Pango::AttrList attrs;
    // clamp(14 x 0.72, 11, 14) for the default 14-pixel text.
    auto scale = Pango::Attribute::create_attr_scale(11.0 / 14.0);
    attrs.insert(scale);
    set_attributes(attrs);
  } else {
    // On one line, or without shrink, the whole attribute list is replaced with an empty one.
    Pango::AttrList none;
    set_attributes(none);
  }
  return true;
}

void AutoFitText::setText(const Glib::ustring& text) {
  set_text(text);
  // Shown anew in the width it has (a recycled row): decided before the next
  // layout, so the box around it measures the lines it will draw.
  if (get_allocated_width() > 1) fitTo(get_allocated_width());
}

void AutoFitText::on_size_allocate(Gtk::Allocation& allocation) {
  // The mode is decided before the base allocation, so the label allocates with the new wrap
  // settings.
  if (fitTo(allocation.get_width())) {
    // The height asked for changed after the box was laid out: the lines
    // would draw over what stands below until the next layout, so ask for one.
    relayout_.disconnect();
    relayout_ = Glib::signal_idle().connect([this] {
      queue_resize();
      // Returning false makes the idle run once.
      return false;
    });
  }
  Gtk::Label::on_size_allocate(allocation);
}

AutoFitText::~AutoFitText() {
  // Disconnecting keeps a queued idle from calling queue_resize on a destroyed label.
  relayout_.disconnect();
}

// Always height for width: a wrapping label asks so and a one-line one does
// not, and the boxes around it keep the mode they first read, so a title that
// came to need two lines would be given the height of one.
Gtk::SizeRequestMode AutoFitText::get_request_mode_vfunc() const {
  return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

void AutoFitText::get_preferred_width_vfunc(int& minimum, int& natural) const {
  Gtk::Label::get_preferred_width_vfunc(minimum, natural);
  auto* self = const_cast<AutoFitText*>(this);
  // Wrapped, the label would ask for its longest word; it ends in an
  // ellipsis instead, so a word wider than the space never widens its row.
  int ellipsis = 0, oneLine = 0, h = 0;
  self->create_pango_layout("\u2026")->get_pixel_size(ellipsis, h);
  // The minimum width is capped at the width of a single ellipsis character.
  minimum = std::min(minimum, ellipsis);
  // Wrapped, it asks for less than one line: ask for the line, so that a
  // title wrapped in a narrow moment goes back to one line when it fits.
  self->create_pango_layout(get_text())->get_pixel_size(oneLine, h);
  // natural is never below the one-line width or the minimum.
  natural = std::max({natural, oneLine, minimum});
}

void AutoFitText::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  // The same widths are given whatever the height.
  get_preferred_width_vfunc(minimum, natural);
}

// ---- SegmentedChoice -------------------------------------------------------

SegmentedChoice::SegmentedChoice(const std::string& icon, const std::string& label, bool selected,
                                 std::function<void()> onTap) {
  set_name("tamlo-segment");
  // Both the name and the class are set; the kit CSS selects segments by either one.
  get_style_context()->add_class("tamlo-segment");
  set_relief(Gtk::RELIEF_NONE);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 5);
  row->set_halign(Gtk::ALIGN_CENTER);
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(icon, Gtk::ICON_SIZE_MENU);
  image->set_pixel_size(14);
  auto* text = Gtk::make_managed<Gtk::Label>(label);
  text->set_ellipsize(Pango::ELLIPSIZE_END);
  row->pack_start(*image, false, false);
  row->pack_start(*text, false, false);
  add(*row);
  setSelected(selected);
  // onTap is captured by value and tested, so an empty callback makes clicks do nothing.
  signal_clicked().connect([onTap] {
    if (onTap) onTap();
  });
}

void SegmentedChoice::setSelected(bool selected) {
  auto ctx = get_style_context();
  // The selected look comes from the "selected" style class alone; the image and label are not
  // touched here.
  if (selected)
    ctx->add_class("selected");
  else
    ctx->remove_class("selected");
}

}  // namespace tamlo::widgets
