// The recurrence bottom sheet: six presets and a custom editor.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>

#include "pickers/recurrence_choice.h"
#include "tree/todo_node.h"

namespace tamlo::pickers {

struct RecurrenceSheetArgs {
  std::optional<Recurrence> initial;
  LocalDateTime anchor = LocalDateTime::fromEpochMs(0);
  bool ownedByTeam = false;           // offers the assignee-reset choice
  bool resetAssigneeDefault = false;  // the setting that choice's first segment names
};

// done gets the pick, or none when the sheet was dismissed or cancelled.
void showRecurrencePicker(Gtk::Widget& context, RecurrenceSheetArgs args,
                          std::function<void(std::optional<RecurrencePick>)> done);

// Opens the sheet for node, anchored at its due time (else the default
// anchor of nowMs), and applies the pick; done(true) only when the node
// changed. The caller saves.
void pickAndApplyRecurrence(Gtk::Widget& context, TodoNodePtr node, int64_t nowMs, bool resetAssigneeDefault,
                            std::function<void(bool changed)> done);

}  // namespace tamlo::pickers
