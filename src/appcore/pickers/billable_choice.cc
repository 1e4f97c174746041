#include "pickers/billable_choice.h"

#include "detail/detail_format.h"

namespace tamlo::pickers {

std::vector<BillableOption> billableOptions(const l10n::AppLocalizations& texts, std::optional<bool> current,
                                            bool inherited) {
  std::vector<BillableOption> out{
      {texts.billableInherit(detail::billableShort(texts, inherited)), texts.billableInheritHint(),
       std::nullopt},
      {texts.billableYes(), "", true},
      {texts.billableNo(), "", false},
  };
  for (auto& o : out) o.selected = o.value == current;
  return out;
}

bool applyBillable(TodoNode& node, const std::optional<BillableChoice>& choice) {
  if (!choice || choice->value == node.billable) return false;
  node.billable = choice->value;
  return true;
}

}  // namespace tamlo::pickers
