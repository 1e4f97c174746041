// The add row and the ways it opens: the field and its buttons, pulls by
// wheel or mouse, a two-finger spread, a sideways fling, the hover line.
#include "templates_pane/templates_pane_widget.h"

#include <cmath>
#include <optional>
#include <utility>

#include "l10n/app_texts.h"
#include "templates_pane/templates_pane_buttons_widget.h"
#include "widgets/pane_band_gtk.h"

namespace tamlo::templates_pane {

// Builds the add row once. The row is hidden until rebuild shows it while adding. The field and
// buttons only forward to the state, which then redraws.
void TemplatesPaneWidget::buildAddRow() {
  const auto& t = ui::texts();
  addRow_.set_name("tamlo-templates-add-row");
  addRow_.get_style_context()->add_class("tamlo-templates-edit-row");
  // No-show-all keeps any show_all on the pane from revealing the row, so only rebuild's show()
  // and hide() decide when it appears.
  addRow_.set_no_show_all(true);
  widgets::paintSolid(addRow_, addRowColor_);
  addBox_.set_margin_start(36);
  addBox_.set_margin_end(36);
  addEntry_.set_name("tamlo-templates-add-entry");
  addEntry_.set_hexpand(true);
  addEntry_.signal_activate().connect([this] { commitAdd(); });
  // Every keystroke is copied into the state, so rebuild finds the field and the state agree and
  // does not write the text back.
  addEntry_.signal_changed().connect([this] { state_->setAddText(addEntry_.get_text()); });
  // Tab switches the kind (not at the root) and never leaves the field.
  addEntry_.signal_key_press_event().connect(
      [this](GdkEventKey* e) {
        // Shift+Tab arrives as ISO_Left_Tab, so both directions toggle. Connecting before the
        // default handler and returning true keeps GTK from moving focus out of the field.
        if (e->keyval != GDK_KEY_Tab && e->keyval != GDK_KEY_ISO_Left_Tab) return false;
        state_->toggleAddType();
        return true;
      },
      false);
  // The kind button starts with no tooltip; rebuild swaps its icon between folder and check by
  // kind and shows it only below the root.
  iconButton(addKind_, "tamlo-templates-add-kind", "object-select-symbolic", "");
  addKind_.signal_clicked().connect([this] { state_->toggleAddType(); });
  iconButton(addColor_, "tamlo-templates-add-color", "applications-graphics-symbolic", t.tooltipColor());
  addColor_.signal_clicked().connect([this] { pickAddColor(); });
  iconButton(addCommit_, "tamlo-templates-add-commit", "object-select-symbolic", t.save());
  addCommit_.signal_clicked().connect([this] { commitAdd(); });
  iconButton(addClose_, "tamlo-templates-add-close", "window-close-symbolic", t.cancel());
  // Closing empties both the state and the field, then hands focus back to the pane so the list
  // keys reach onKey again.
  addClose_.signal_clicked().connect([this] {
    state_->closeAddRow();
    addEntry_.set_text("");
    grab_focus();
  });
  addBox_.pack_start(addEntry_, true, true);
  addBox_.pack_start(addKind_, false, false);
  addBox_.pack_start(addColor_, false, false);
  addBox_.pack_start(addCommit_, false, false);
  addBox_.pack_start(addClose_, false, false);
  // Only the box's children are shown here; the row itself stays hidden under its no-show-all
  // flag.
  addBox_.show_all();
  addRow_.add(addBox_);
  // Put at the origin; placeRows moves it into its display slot.
  rowsLayout_.put(addRow_, 0, 0);
}

void TemplatesPaneWidget::commitAdd() {
  state_->commitAdd(addEntry_.get_text());
  if (!state_->adding()) {
    // A blank-only title leaves the typed spaces in the state for the next opening, so the field
    // keeps them too; a saved item clears both.
    if (state_->addRow().text.empty()) addEntry_.set_text("");
    grab_focus();
  }
}

// The wheel and the touchpad scroll and pull; two fingers spreading open the
// add row; a sideways fling on the add row switches its kind.
void TemplatesPaneWidget::buildGestures() {
  widgets::WheelScroll::Hooks wheel;
  wheel.adjustment = adjustment_;
  // The rows stay still while adding, and no pull is kept.
  wheel.frozen = [this] {
    if (!state_->adding()) return false;
    state_->overscroll(0);
    showPulls();
    return true;
  };
  wheel.takeOver = [this] { scroll_.stop(); };
  // The state grows the top pull for negative overscroll and the bottom pull for positive, each
  // clamped to kPullMax.
  wheel.overscroll = [this](double over, bool) {
    state_->overscroll(over);
    showPulls();
  };
  // While either pull is above zero the wheel still calls settle, which lets finishPull open the
  // add row once the pull passed kPullOpensAt.
  wheel.pending = [this] { return state_->topPull() > 0 || state_->bottomPull() > 0; };
  wheel.settle = [this] {
    state_->finishPull();
    showPulls();
  };
  wheel_ = std::make_unique<widgets::WheelScroll>(rowsArea_, std::move(wheel));
  // A spread always opens the row at the top. The spread point is ignored, and a second spread
  // while adding changes nothing.
  spread_ = std::make_unique<widgets::SpreadGesture>(rowsArea_, [this](Point) {
    if (!state_->adding()) state_->openAddRow(false);
  });
  buildAddRowFling();
}

// Seen on the way down and never claimed: the field and the buttons keep
// their presses. A mouse drag in the field selects text, so only a touch
// counts there.
void TemplatesPaneWidget::buildAddRowFling() {
  addFling_ = Gtk::GestureDrag::create(addRow_);
  // The capture phase lets the drag see presses before the field and buttons do, without claiming
  // them.
  addFling_->set_propagation_phase(Gtk::PHASE_CAPTURE);
  GtkGesture* gesture = GTK_GESTURE(addFling_->gobj());
  // Reads the newest event of the sequence that last moved, for its source device and timestamp.
  auto eventOf = [gesture] {
    return gtk_gesture_get_last_event(gesture, gtk_gesture_get_last_updated_sequence(gesture));
  };
  addFling_->signal_drag_begin().connect([this, eventOf](double x, double y) {
    const GdkEvent* e = eventOf();
    auto* device = e ? gdk_event_get_source_device(e) : nullptr;
    const bool touch = device && gdk_device_get_source(device) == GDK_SOURCE_TOUCHSCREEN;
    int fx = 0, fy = 0;
    // Maps the press into the entry's coordinates and tests it against the entry's allocated size.
    const bool inField =
        addRow_.translate_coordinates(addEntry_, static_cast<int>(x), static_cast<int>(y), fx, fy) &&
        fx >= 0 && fy >= 0 && fx < addEntry_.get_allocated_width() && fy < addEntry_.get_allocated_height();
    addFlingCounts_ = touch || !inField;
    addFlingTrack_.start(x, e ? gdk_event_get_time(e) : 0);
  });
  // The update gives an offset from the start point, so the tracker is fed the absolute x as start
  // plus offset.
  addFling_->signal_drag_update().connect([this, eventOf](double dx, double) {
    double x = 0, y = 0;
    addFling_->get_start_point(x, y);
    const GdkEvent* e = eventOf();
    addFlingTrack_.move(x + dx, e ? gdk_event_get_time(e) : 0);
  });
  addFling_->signal_drag_end().connect([this, eventOf](double dx, double dy) {
    const GdkEvent* e = eventOf();
    const double velocity = addFlingTrack_.velocityAt(e ? gdk_event_get_time(e) : 0);
    // The kind switches only for a counted drag that is more sideways than upright and faster than
    // kKindFlingVelocity. For example, dx 80 with dy 20 passes the direction test. At the root the
    // toggle does nothing.
    if (addFlingCounts_ && std::abs(dx) > std::abs(dy) && flingSwitchesKind(velocity))
      state_->toggleAddType();
  });
}

void TemplatesPaneWidget::onPointerMotion(GdkEventMotion* e) {
  if (mousePulling_ && !state_->reorderDragActive() && !state_->adding() && state_->canAddHere() &&
      (e->state & GDK_BUTTON1_MASK)) {
    // The distance is measured in root coordinates from where the pull began. Starting at 300 and
    // now at 360 gives d 60, which sets the top pull to 60 and keeps the bottom pull as it is.
    const double d = e->y_root - pullStartY_;
    if (pullAtTop_ && d > 0) {
      state_->setPulls(d, state_->bottomPull());
    } else if (pullAtBottom_ && d < 0) {
      state_->setPulls(state_->topPull(), -d);
    }
    showPulls();
  }
  // The hover gap is found only when the pane is idle. Otherwise it stays empty, which hides the
  // hover line.
  std::optional<int> index;
  if (!state_->adding() && !mousePulling_ && state_->canAddHere()) {
    int x = 0, y = 0;
    rowsArea_.translate_coordinates(rowsArea_, 0, 0, x, y);
    double ex = 0, ey = 0;
    gdk_window_get_device_position_double(rowsArea_.get_window()->gobj(), e->device, &ex, &ey, nullptr);
    // Takes the pointer's y inside the rows area plus the scroll offset and picks the nearest gap
    // between rows.
    index = hoverInsertIndex(ey, rowsArea_.get_allocated_height(), adjustment_->get_value(),
                             state_->items().size());
  }
  // placeRows relayouts the rows, so it runs only when the gap actually changes.
  if (index != hoverIndex_) {
    hoverIndex_ = index;
    placeRows();
  }
}

void TemplatesPaneWidget::finishMousePull() {
  // Returns early when nothing is pulled, so a stray release does not redraw; otherwise finishPull
  // may open the add row.
  if (!mousePulling_ && state_->topPull() == 0 && state_->bottomPull() == 0) return;
  mousePulling_ = false;
  state_->finishPull();
  showPulls();
}

// The bands above and below the rows follow the pulls, eased.
void TemplatesPaneWidget::showPulls() {
  constexpr double kBandMs = 160;
  for (auto [band, pull] :
       {std::pair{&topBand_, state_->topPull()}, std::pair{&bottomBand_, state_->bottomPull()}}) {
    const double to = pullIndicatorHeight(pull);
    // An animation is restarted only for a new target, or when it has stopped short of the target.
    // Restarting on each call would reset the easing on every motion event.
    if (to != band->target() || (!band->running() && band->value() != to))
      band->animateTo(band->value(), to, kBandMs);
  }
}

void TemplatesPaneWidget::showBand(Gtk::Box& band, double height) {
  band.set_size_request(-1, static_cast<int>(std::lround(height)));
  // The label is shown only above 12 px. pullIndicatorHeight scales the pull by 0.45, so the label
  // appears once the pull passes about 26.7.
  band.get_center_widget()->set_visible(height > 12);
}

void TemplatesPaneWidget::insertAtGap(int index) {
  hoverIndex_.reset();
  state_->insertAt(index);
  // Once the rows hold the new item.
  Glib::signal_idle().connect_once([this, alive = lifetime_.token(), index] {
    if (alive) scrollTo(index * kRowPitch - adjustment_->get_page_size() / 3, 250);
  });
}

}  // namespace tamlo::templates_pane
