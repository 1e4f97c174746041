/*
 * Shows a month grid for picking a due day, with keyboard and mouse input. The constructor builds
 * a title row with arrow buttons, a weekday row and 42 day buttons. After that, showMonth alone
 * refills them from the cursor's month using monthWeeks. Keys and arrows move only the cursor_,
 * through moveDay, which clamps it to the offered range. Enter or a click on an enabled cell calls
 * select, which sets both the selected_ day and the cursor_ and emits signalSelected.
 */
#include <gdk/gdkkeysyms.h>

#include <optional>
#include <string>

#include "pickers/month_calendar_widget.h"

namespace tamlo::pickers {
namespace {

// Keypad keys map like the main keys. Any other key returns none, so onKey can let the event
// through to other handlers.
std::optional<GridMove> moveForKey(guint keyval) {
  switch (keyval) {
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
      return GridMove::left;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
      return GridMove::right;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
      return GridMove::up;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
      return GridMove::down;
    case GDK_KEY_Page_Up:
    case GDK_KEY_KP_Page_Up:
      return GridMove::previousMonth;
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Page_Down:
      return GridMove::nextMonth;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home:
      return GridMove::monthStart;
    case GDK_KEY_End:
    case GDK_KEY_KP_End:
      return GridMove::monthEnd;
    default:
      return std::nullopt;
  }
}

// Toggles a CSS class so that stylesheet rules, not code, decide how a cell is marked.
void markClass(Gtk::Widget& w, const char* name, bool on) {
  auto style = w.get_style_context();
  if (on)
    style->add_class(name);
  else
    style->remove_class(name);
}

}  // namespace

// selected_ starts at today clamped into the offered range, and cursor_ copies it. This relies on
// selected_ being declared before cursor_.
MonthCalendar::MonthCalendar(const l10n::AppLocalizations& texts, DayRange offered, CalendarDay today,
                             int firstWeekday)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4),
      names_(calendarNames(texts)),
      offered_(offered),
      today_(today),
      selected_(offered.clamp(today)),
      cursor_(selected_) {
  // Values outside 1..7, including the default 0, keep the first weekday that calendarNames read
  // from ICU for the language.
  if (firstWeekday >= 1 && firstWeekday <= 7) names_.firstWeekday = firstWeekday;
  set_can_focus(true);
  auto* head = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  previous_.set_image_from_icon_name("go-previous-symbolic", Gtk::ICON_SIZE_BUTTON);
  next_.set_image_from_icon_name("go-next-symbolic", Gtk::ICON_SIZE_BUTTON);
  previous_.set_name("tamlo-due-month-previous");
  next_.set_name("tamlo-due-month-next");
  title_.set_name("tamlo-due-month-title");
  title_.get_style_context()->add_class("tamlo-month-title");
  for (auto* arrow : {&previous_, &next_}) {
    arrow->set_relief(Gtk::RELIEF_NONE);
    // The arrows can't take focus, so keyboard focus stays on the box and its key handler keeps
    // receiving keys.
    arrow->set_can_focus(false);
  }
  previous_.signal_clicked().connect(
      [this] { moveCursor(moveDay(cursor_, GridMove::previousMonth, offered_)); });
  next_.signal_clicked().connect([this] { moveCursor(moveDay(cursor_, GridMove::nextMonth, offered_)); });
  head->pack_start(previous_, false, false);
  head->pack_start(title_, true, true);
  head->pack_start(next_, false, false);
  pack_start(*head, false, false);

  auto* grid = Gtk::make_managed<Gtk::Grid>();
  grid->set_column_homogeneous(true);
  grid->set_row_spacing(2);
  grid->set_column_spacing(2);
  for (size_t i = 0; i < weekdays_.size(); ++i) {
    // Rotates the Sunday-first name list. With firstWeekday 2 (Monday), column 0 gets weekdays[1]
    // and column 6 wraps around to weekdays[0].
    const size_t weekday = (static_cast<size_t>(names_.firstWeekday) - 1 + i) % 7;
    weekdays_.at(i).set_text(names_.weekdays.at(weekday));
    weekdays_.at(i).set_name("tamlo-due-weekday-" + std::to_string(i));
    weekdays_.at(i).get_style_context()->add_class("tamlo-weekday");
    grid->attach(weekdays_.at(i), static_cast<int>(i), 0);
  }
  for (size_t i = 0; i < cells_.size(); ++i) {
    auto& cell = cells_.at(i);
    cell.set_relief(Gtk::RELIEF_NONE);
    cell.set_can_focus(false);
    cell.get_style_context()->add_class("tamlo-day");
    cell.signal_clicked().connect([this, i] { pickCell(i); });
    // The day buttons fill rows 1 to 6, below the weekday row, seven per row, in the same layout
    // as the cells of MonthWeeks.
    grid->attach(cell, static_cast<int>(i % 7), static_cast<int>(i / 7) + 1);
  }
  pack_start(*grid, false, false);
  // Connected ahead of the default handlers, so the arrow keys move the cursor instead of GTK's
  // focus navigation.
  signal_key_press_event().connect([this](GdkEventKey* e) { return onKey(e); }, false);
  // Takes focus when mapped, so the keys work without a click first.
  signal_map().connect([this] { grab_focus(); });
  showMonth();
}

void MonthCalendar::select(const CalendarDay& d) {
  selected_ = d;
  cursor_ = d;
  showMonth();
  // Emitted on every select, even when the day is unchanged.
  selected_signal_.emit();
}

bool MonthCalendar::onKey(GdkEventKey* event) {
  if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter ||
      event->keyval == GDK_KEY_ISO_Enter) {
    select(cursor_);
    return true;
  }
  const auto move = moveForKey(event->keyval);
  if (!move) return false;
  moveCursor(moveDay(cursor_, *move, offered_));
  return true;
}

void MonthCalendar::moveCursor(const CalendarDay& to) {
  cursor_ = to;
  showMonth();
}

void MonthCalendar::pickCell(size_t cell) {
  // The grid always shows the cursor's month, so a cell's day number is combined with the cursor's
  // year and month.
  const int day = weeks_.at(cell / 7).at(cell % 7);
  const CalendarDay picked{cursor_.year, cursor_.month, day};
  // Blank cells hold day 0. Days outside the range are rejected here as well as by the cells'
  // sensitivity.
  if (day == 0 || !offered_.contains(picked)) return;
  select(picked);
}

// Shows the cursor's month, marking the selected day, today and the cursor.
void MonthCalendar::showMonth() {
  weeks_ = monthWeeks(cursor_.year, cursor_.month, names_.firstWeekday);
  title_.set_text(monthTitle(names_, cursor_.year, cursor_.month));
  // The previous arrow is enabled only when the range starts before the 1st of the shown month,
  // and the next arrow only when it ends after the month's last day.
  previous_.set_sensitive(offered_.first < CalendarDay{cursor_.year, cursor_.month, 1});
  next_.set_sensitive(CalendarDay{cursor_.year, cursor_.month, daysInMonth(cursor_.year, cursor_.month)} <
                      offered_.last);
  for (size_t i = 0; i < cells_.size(); ++i) {
    auto& cell = cells_.at(i);
    const int day = weeks_.at(i / 7).at(i % 7);
    const CalendarDay shown{cursor_.year, cursor_.month, day};
    cell.set_label(day ? std::to_string(day) : "");
    cell.set_name(day ? "tamlo-due-day-" + std::to_string(day) : "tamlo-due-day-none");
    cell.set_sensitive(day && offered_.contains(shown));
    markClass(cell, "tamlo-day-selected", day && shown == selected_);
    markClass(cell, "tamlo-day-today", day && shown == today_);
    // The cursor mark is left off the selected day, so on that day the selected style is the one
    // that shows.
    markClass(cell, "tamlo-day-cursor", day && shown == cursor_ && !(shown == selected_));
  }
}

}  // namespace tamlo::pickers
