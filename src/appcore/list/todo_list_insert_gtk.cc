// The list page's insert gestures on widgets: the pull past either end (the
// wheel, the touchpad, a mouse or touch drag) and the two-finger spread. The
// rules come from list/insert_gestures; the handlers only observe, so the
// rows under them keep every press.
#include <algorithm>
#include <cmath>

#include "list/todo_list_page.h"
#include "widgets/app_shell.h"
#include "widgets/pane_band_gtk.h"

namespace tamlo {

namespace {

// A press that moves farther than this before its release is no tap.
constexpr double kTapSlop = 8;
constexpr double kBandMs = 160;
// The hover line's plus disc, its centre this far from the left edge; the
// disc takes clicks over the edge strip, clear of the rows' content.
constexpr double kDiscCentreX = 20;
constexpr double kDiscRadius = 7;
constexpr int kDiscColumn = 36;
constexpr double kHoverBand = 28;

void setSource(const Cairo::RefPtr<Cairo::Context>& cr, uint32_t argb) {
  cr->set_source_rgba(((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                      ((argb >> 24) & 0xFF) / 255.0);
}

void drawPlus(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double arm) {
  cr->move_to(x - arm, y);
  cr->line_to(x + arm, y);
  cr->move_to(x, y - arm);
  cr->line_to(x, y + arm);
  cr->stroke();
}

// The root's page dots lie over the top of the list: a plus that would fall
// under them steps to their right.
double plusX(Gtk::Widget& band, widgets::PageDots* dots, double y, double arm) {
  const double centre = band.get_allocated_width() / 2.0;
  int dx = 0, dy = 0;
  if (!dots || !dots->get_visible() || !dots->translate_coordinates(band, 0, 0, dx, dy)) return centre;
  if (y + arm < dy || y - arm > dy + dots->get_allocated_height()) return centre;
  return dx + (dots->get_allocated_width() + dots->rowWidth()) / 2.0 + arm + 8;
}

}  // namespace

// A wheel steps without a hand on the list; a touchpad or a finger pulls it.
void TodoListPage::buildWheel() {
  widgets::WheelScroll::Hooks hooks;
  hooks.adjustment = adjustment_;
  hooks.frozen = [this] {
    if (!state_->addRowOpen()) return false;
    state_->pull().overscroll(0, true);
    placePullBands();
    return true;
  };
  // The user takes over from a smooth scroll under way.
  hooks.takeOver = [this] { scrollAnim_.stop(); };
  hooks.overscroll = [this](double over, bool byHand) {
    state_->pull().overscroll(over, state_->reorderDragActive() || !byHand);
    placePullBands();
  };
  hooks.pending = [this] { return state_->pull().down() > 0 || state_->pull().up() > 0; };
  hooks.settle = [this] { settlePull(state_->pull().scrollEnd(state_->addRowOpen())); };
  wheel_ = std::make_unique<widgets::WheelScroll>(rowsLayout_, std::move(hooks));
}

void TodoListPage::settlePull(PullOpen open) {
  if (!state_->reorderDragActive() && state_->canAddHere() && state_->applyPull(open)) showOpenedAddRow();
  placePullBands();
}

double TodoListPage::preItemsHeight() const {
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].kind == ListRowKind::openTask || rows_[i].kind == ListRowKind::openList) return offsets_[i];
  }
  return 0;
}

void TodoListPage::insertInlineAtGap(int gap) {
  if (state_->addRowOpen() || !state_->canAddHere()) return;
  const auto node = state_->insertInlineAt(gap);
  if (!node) return;
  rebuild();
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].node == node) animateScrollTo(offsets_[i] - adjustment_->get_page_size() / 3);
  }
}

// Bubbling after the rows lets a row's swipe and a handle's reorder (capture
// phase) claim the drag first, so either cancels this one.
Glib::RefPtr<Gtk::GestureDrag> TodoListPage::attachAxisDrag(Gtk::Widget& area, std::function<bool()> held) {
  // The axis settles by where it stands, as after the edge strips' drags.
  // A press that moved the axis taps nothing on its release: a row that
  // may not be swiped (an observer's) would open otherwise.
  return widgets::claimSidewaysDrag(area, {.held = std::move(held),
                                           .onDelta =
                                               [this](double dx) {
                                                 tapSpent_ = true;
                                                 dragAxisBy(dx);
                                               },
                                           .onEnd = [this](double) { endAxisDrag(0); },
                                           .onCancel = {}});
}

// A sideways drag that no row claimed (the empty area below the rows, most
// often) moves the page axis like the edge strips.
void TodoListPage::buildAxisDrag() {
  axisDrag_ = attachAxisDrag(rowsLayout_, [this] {
    return state_->renamingId().has_value() || state_->addRowOpen() || state_->reorderDragActive();
  });
}

void TodoListPage::buildInsertGestures() {
  // A primary-button drag with the list at an end pulls it; so does a finger.
  rowsLayout_.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::BUTTON1_MOTION_MASK |
                         Gdk::TOUCH_MASK);
  pullDrag_ = Gtk::GestureDrag::create(rowsLayout_);
  pullDrag_->set_button(GDK_BUTTON_PRIMARY);
  pullDrag_->set_propagation_phase(Gtk::PHASE_CAPTURE);
  pullDrag_->signal_drag_begin().connect([this](double, double y) {
    if (state_->reorderDragActive()) return;
    const double end = std::max(0.0, adjustment_->get_upper() - adjustment_->get_page_size());
    state_->pull().mouseDown(y, adjustment_->get_value(), end);
  });
  pullDrag_->signal_drag_update().connect([this](double, double dy) {
    double x = 0, y = 0;
    pullDrag_->get_start_point(x, y);
    state_->pull().mouseMove(y + dy, state_->reorderDragActive() || state_->addRowOpen());
    placePullBands();
  });
  pullDrag_->signal_drag_end().connect([this](double dx, double dy) {
    // A pull is no tap: the row it started on does not open on the release.
    if (std::hypot(dx, dy) > kTapSlop) tapSpent_ = true;
    if (!state_->reorderDragActive()) {
      const bool wasOpen = state_->addRowOpen();
      settlePull(state_->pull().mouseUp(state_->addRowOpen()));
      if (state_->addRowOpen() && !wasOpen) tapSpent_ = true;
    }
    placePullBands();
  });
  pullDrag_->signal_cancel().connect([this](GdkEventSequence*) {
    state_->pull().mouseCancel();
    placePullBands();
  });

  spread_ = std::make_unique<widgets::SpreadGesture>(rowsLayout_, [this](Point centre) {
    if (state_->addRowOpen()) return;
    const double y = std::max(0.0, centre.y + adjustment_->get_value());
    const auto geometry = state_->gapGeometry(preItemsHeight());
    insertInlineAtGap(std::clamp(contentYToGap(geometry, y), 0, geometry.openCount));
  });
}

void TodoListPage::buildPullBands() {
  for (auto* band : {&topPull_, &bottomPull_}) {
    band->area.set_no_show_all(true);
    band->area.signal_draw().connect([this, band](const Cairo::RefPtr<Cairo::Context>& cr) {
      setSource(cr, band->color);
      cr->paint();
      const double h = band->area.get_allocated_height();
      if (h > 12) {
        cr->set_source_rgba(1, 1, 1, 0.7);
        cr->set_line_width(2);
        drawPlus(cr, plusX(band->area, dots_, h / 2, 6), h / 2, 6);
      }
      return true;
    });
  }
  topPull_.area.set_name("tamlo-pull-top");
  bottomPull_.area.set_name("tamlo-pull-bottom");
}

// The bands follow the pulls, each change eased over a short time; the add
// row opened by a pull takes the band's place at once.
void TodoListPage::placePullBands() {
  const bool allowed = state_->canAddHere() && !state_->addRowOpen();
  const std::array<std::pair<PullBand*, double>, 2> targets = {
      std::pair{&topPull_, allowed ? pullPlaceholder(state_->pull().down(), false).height : 0.0},
      std::pair{&bottomPull_, allowed ? pullPlaceholder(state_->pull().up(), true).height : 0.0}};
  topPull_.color = state_->slotColor(1);
  bottomPull_.color = state_->slotColorOf(totalSlots_ - 1, totalSlots_);
  for (auto [band, to] : targets) {
    auto& height = band->height;
    if (state_->addRowOpen()) {
      height.jumpTo(to);
    } else if (to != height.target() || (!height.running() && height.value() != to)) {
      height.animateTo(height.value(), to, kBandMs);
    }
  }
}

TodoListPage::PullBand::PullBand(Gtk::Widget& clock)
    : height(clock, [this](double shown) {
        const int h = static_cast<int>(std::lround(shown));
        area.set_size_request(-1, h);
        area.set_visible(h >= 1);
        area.queue_draw();
      }) {}

void TodoListPage::buildHoverLine() {
  hoverLine_.set_name("tamlo-hover-line");
  hoverLine_.set_no_show_all(true);
  hoverLine_.set_valign(Gtk::ALIGN_START);
  hoverLine_.set_size_request(-1, static_cast<int>(kHoverBand));
  hoverLine_.signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) {
    const double w = hoverLine_.get_allocated_width();
    cr->set_source_rgba(1, 1, 1, 0.8);
    cr->arc(kDiscCentreX, hoverLineY_, kDiscRadius, 0, 2 * G_PI);
    cr->fill();
    cr->set_source_rgba(0, 0, 0, 0.75);
    cr->set_line_width(1.6);
    drawPlus(cr, kDiscCentreX, hoverLineY_, 3.5);
    cr->set_source_rgba(1, 1, 1, 0.8);
    cr->set_line_width(1.5);
    cr->move_to(kDiscCentreX + kDiscRadius + 2, hoverLineY_);
    cr->line_to(std::max(kDiscCentreX + kDiscRadius + 2, w - 14), hoverLineY_);
    cr->stroke();
    return true;
  });
  listArea_.add_overlay(hoverLine_);
  listArea_.set_overlay_pass_through(hoverLine_, true);
  // Presses on the band go to the rows beneath; only the disc takes them.
  // The overlay passes on only its own window, not the line's.
  hoverLine_.signal_realize().connect([this] { hoverLine_.get_window()->set_pass_through(true); });

  hoverDisc_.set_name("tamlo-hover-disc");
  hoverDisc_.set_no_show_all(true);
  hoverDisc_.set_halign(Gtk::ALIGN_START);
  hoverDisc_.set_valign(Gtk::ALIGN_START);
  hoverDisc_.set_size_request(kDiscColumn, static_cast<int>(kHoverBand));
  hoverDisc_.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
  hoverDisc_.signal_button_release_event().connect([this](GdkEventButton* e) {
    if (e->button != GDK_BUTTON_PRIMARY || hoverGap_ < 0) return false;
    const int gap = hoverGap_;
    setHoverGap(-1);
    insertInlineAtGap(gap);
    return true;
  });
  hoverDisc_.signal_button_press_event().connect(
      [](GdkEventButton* e) { return e->button == GDK_BUTTON_PRIMARY; });
  listArea_.add_overlay(hoverDisc_);

  rowsLayout_.set_name("tamlo-list-rows");
  rowsLayout_.add_events(Gdk::POINTER_MOTION_MASK | Gdk::LEAVE_NOTIFY_MASK);
  rowsLayout_.signal_motion_notify_event().connect([this](GdkEventMotion* e) {
    onListHover(e);
    return false;
  });
  // Leaving for a row or the disc keeps the line; leaving the list drops it.
  // The rows' window hears it: the list area has no window of its own.
  rowsLayout_.signal_leave_notify_event().connect([this](GdkEventCrossing* e) {
    int x = 0, y = 0;
    if (auto window = listArea_.get_window()) window->get_origin(x, y);
    const double lx = e->x_root - x - listArea_.get_allocation().get_x();
    const double ly = e->y_root - y - listArea_.get_allocation().get_y();
    // A sheet or dialog laid over the list takes the pointer from it too.
    auto* shell = widgets::AppShell::of(*this);
    const bool covered = shell && (shell->sheetOpen() || shell->dialogOpen());
    if (covered || lx < 0 || ly < 0 || lx >= listArea_.get_allocated_width() ||
        ly >= listArea_.get_allocated_height())
      setHoverGap(-1);
    return false;
  });
}

void TodoListPage::onListHover(GdkEventMotion* e) {
  auto* device = gdk_event_get_source_device(reinterpret_cast<GdkEvent*>(e));
  if (device && gdk_device_get_source(device) == GDK_SOURCE_TOUCHSCREEN) return;
  const auto& s = *state_;
  const double y = viewportYOf(e->y_root);
  if (s.addRowOpen() || s.searchOpen() || s.pull().mouseActive() || y < 0 ||
      y > rowsLayout_.get_allocated_height()) {
    setHoverGap(-1);
    return;
  }
  setHoverGap(hoverGapAt(s.gapGeometry(preItemsHeight()), y + adjustment_->get_value()));
}

void TodoListPage::setHoverGap(int gap) {
  if (gap == hoverGap_) return;
  hoverGap_ = gap;
  placeHoverLine();
}

void TodoListPage::placeHoverLine() {
  const auto& s = *state_;
  const auto geometry = s.gapGeometry(preItemsHeight());
  if (hoverGap_ > geometry.openCount) hoverGap_ = -1;
  const double y = hoverGap_ < 0 ? -100 : gapContentY(geometry, hoverGap_) - adjustment_->get_value();
  const bool shown = hoverGap_ >= 0 && !s.addRowOpen() && !s.searchOpen() && y >= -1 &&
                     y <= rowsLayout_.get_allocated_height() + 1;
  hoverLine_.set_visible(shown);
  hoverDisc_.set_visible(shown);
  if (!shown) return;
  // A margin cannot be negative: near the top the band stays put and its line moves.
  const int top = std::max(0, static_cast<int>(std::lround(y - kHoverBand / 2)));
  hoverLineY_ = y - top;
  hoverLine_.set_margin_top(top);
  hoverDisc_.set_margin_top(top);
  hoverLine_.queue_draw();
}

}  // namespace tamlo
