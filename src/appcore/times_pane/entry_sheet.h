// The bottom sheet that adds a time entry by hand or corrects one: the task
// picker, date and times, comment, billable, and in edit mode delete. A
// failed write keeps the sheet open and says so; nothing typed is lost.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "models/time_entry.h"
#include "theme/color.h"
#include "theme/theme_state.h"
#include "times/time_tracking_service.h"
#include "times_pane/entry_sheet_rules.h"

namespace tamlo::times_pane {

struct EntrySheetArgs {
  std::string userId;
  std::vector<TaskOption> options;
  std::map<std::string, theme::Argb> colors;  // node id -> list colour
  std::optional<models::TimeEntry> entry;     // edit mode
  std::optional<Day> day;                     // add mode: none is today
  LocalZone zone;
  int64_t nowMs = 0;
  times::TimeTrackingService* service = nullptr;
  std::function<void()> reload;
  const theme::ThemeState* theme = nullptr;
};

void showEntrySheet(Gtk::Widget& context, EntrySheetArgs args);

}  // namespace tamlo::times_pane
