/*
 * Builds the billable sheet's three options and writes the chosen one into a node, with short
 * texts for the subtitle.
 */
#include "pickers/billable_choice.h"

namespace tamlo::pickers {

std::vector<BillableOption> billableOptions(const l10n::AppLocalizations& texts, std::optional<bool> current,
                                            bool inherited) {
  std::vector<BillableOption> out{
      {texts.billableInherit(billableShort(texts, inherited)), texts.billableInheritHint(), std::nullopt},
      {texts.billableYes(), "", true},
      {texts.billableNo(), "", false},
  };
  // Exactly one option is selected: a current of none matches inherit, true or false the other
  // two.
  for (auto& o : out) o.selected = o.value == current;
  return out;
}

bool applyBillable(TodoNode& node, const std::optional<BillableChoice>& choice) {
  // A dismissed sheet or an unchanged value leaves the node alone and reports false.
  if (!choice || choice->value == node.billable) return false;
  node.billable = choice->value;
  return true;
}

std::string billableShort(const l10n::AppLocalizations& texts, bool value) {
  return value ? texts.billableYesShort() : texts.billableNoShort();
}

std::string billableSubtitle(const l10n::AppLocalizations& texts, std::optional<bool> inherited,
                             std::optional<bool> own) {
  if (own) return billableShort(texts, *own);
  // With no own value the inherited one shows, defaulting to no, marked as inherited.
  return billableShort(texts, inherited.value_or(false)) + " · " + texts.ownerInherited();
}

}  // namespace tamlo::pickers
