// The billable sheet's options and how a choice is written into a node.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "l10n/app_localizations.h"
#include "tree/todo_node.h"

namespace tamlo::pickers {

// The sheet's answer: value none means "inherit from the list above". A
// dismissed sheet gives no choice at all.
struct BillableChoice {
  std::optional<bool> value;
};

struct BillableOption {
  std::string title;
  std::string subtitle;  // empty: none
  std::optional<bool> value;
  bool selected = false;
};

// Inherit, yes, no; the option equal to current is selected.
std::vector<BillableOption> billableOptions(const l10n::AppLocalizations& texts, std::optional<bool> current,
                                            bool inherited);

// Stores the choice; true only when the node's value changed.
bool applyBillable(TodoNode& node, const std::optional<BillableChoice>& choice);

std::string billableShort(const l10n::AppLocalizations& texts, bool value);
// The own value in words, else the inherited one marked as inherited.
std::string billableSubtitle(const l10n::AppLocalizations& texts, std::optional<bool> inherited,
                             std::optional<bool> own);

}  // namespace tamlo::pickers
