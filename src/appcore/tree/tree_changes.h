// The tree-change counter of one root: every save through the root's change
// road raises it, and screens that show parts of that tree listen to it. The
// root's state owns it, so two roots in one process never hear each other.
#pragma once

#include <cstdint>

#include "platform/change_notifier.h"

namespace tamlo {

class TreeChanges : public ChangeNotifier {
 public:
  int64_t value() const { return value_; }
  // Adds 1 and notifies the listeners.
  void raise() {
    ++value_;
    notifyListeners();
  }

 private:
  int64_t value_ = 0;
};

}  // namespace tamlo
