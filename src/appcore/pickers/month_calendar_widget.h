// The due picker's month grid: month and year title with arrows, the
// weekday row and the day cells, all named in the catalogue's language.
// Arrows, Page Up/Down, Home and End move the cursor; Enter or a click
// makes its day the selected one.
#pragma once

#include <gtkmm.h>

#include <array>

#include "l10n/app_localizations.h"
#include "pickers/month_grid.h"

namespace tamlo::pickers {

class MonthCalendar : public Gtk::Box {
 public:
  // firstWeekday as ICU counts (1 Sunday, 2 Monday); 0 takes the language's.
  MonthCalendar(const l10n::AppLocalizations& texts, DayRange offered, CalendarDay today,
                int firstWeekday = 0);

  // Selects d and shows its month; a day outside the offered range can be
  // shown and selected here, but not reached by the user.
  void select(const CalendarDay& d);
  CalendarDay selected() const { return selected_; }
  CalendarDay cursor() const { return cursor_; }
  // The selected day changed.
  sigc::signal<void()>& signalSelected() { return selected_signal_; }

 private:
  bool onKey(GdkEventKey* event);
  void moveCursor(const CalendarDay& to);
  void pickCell(size_t cell);
  void showMonth();

  CalendarNames names_;
  DayRange offered_;
  CalendarDay today_;
  CalendarDay selected_;
  CalendarDay cursor_;
  MonthWeeks weeks_{};
  Gtk::Button previous_;
  Gtk::Label title_;
  Gtk::Button next_;
  std::array<Gtk::Label, 7> weekdays_;
  std::array<Gtk::Button, 42> cells_;
  sigc::signal<void()> selected_signal_;
};

}  // namespace tamlo::pickers
