// The process-wide tree-change counter: every save through the root page's
// change road raises it, and screens that show parts of the tree listen to it.
#pragma once

#include <cstdint>

#include "platform/change_notifier.h"

namespace tamlo {

class TreeChanges : public ChangeNotifier {
 public:
  int64_t value() const { return value_; }

 private:
  friend void notifyTreeChanged();
  int64_t value_ = 0;
};

TreeChanges& treeChanges();
// Adds 1 to the counter and notifies its listeners.
void notifyTreeChanged();

}  // namespace tamlo
