// The billable bottom sheet: inherit, yes or no.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>

#include "pickers/billable_choice.h"

namespace tamlo::pickers {

// done gets the choice, or none when the sheet was dismissed.
void showBillablePicker(Gtk::Widget& context, std::optional<bool> current, bool inherited,
                        std::function<void(std::optional<BillableChoice>)> done);

// Opens the sheet for node (its value inherited within root) and stores
// the choice; done(true) only when the value changed. The caller saves.
void pickAndApplyBillable(Gtk::Widget& context, TodoNodePtr node, TodoNodePtr root,
                          std::function<void(bool changed)> done);

}  // namespace tamlo::pickers
