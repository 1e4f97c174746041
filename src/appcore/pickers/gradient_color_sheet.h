// The gradient colour picker: the 18 preset pairs and a custom pair.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>

#include "pickers/gradient_choice.h"

namespace tamlo::pickers {

struct GradientSheetArgs {
  std::string title;
  int64_t currentIndex = 0;
  std::optional<theme::Argb> currentTop;
  std::optional<theme::Argb> currentBottom;
  std::string fromLabel;
  std::string toLabel;
  std::string applyLabel;
};

// The texts every caller passes: "Choose color", "From", "To", "Apply".
GradientSheetArgs gradientSheetArgsFor(const TodoNode& node);

// done gets the result, or none when the sheet was dismissed.
void showGradientColorPicker(Gtk::Widget& context, GradientSheetArgs args,
                             std::function<void(std::optional<GradientPickResult>)> done);

}  // namespace tamlo::pickers
