// What the question about one stranded tree says, decided without widgets.
#pragma once

#include <optional>
#include <string>

#include "app/local_tree_scan.h"

namespace tamlo::l10n {
class AppLocalizations;
}

namespace tamlo {

struct LocalDataTexts {
  std::string title;
  std::string message;
  std::optional<std::string> examples;  // none without sample titles
  std::string hint;
  std::string cancelLabel;
  std::string discardLabel;
  std::optional<std::string> adoptLabel;  // none when the tree may only be deleted
};

LocalDataTexts localDataTexts(const StrandedLocalTree& tree, bool adoptable,
                              const l10n::AppLocalizations& texts);

}  // namespace tamlo
