/*
 * One process-wide counter, built on first use; notifyTreeChanged adds one, then notifies
 * listeners.
 */
#include "tree/tree_changes.h"

namespace tamlo {

TreeChanges& treeChanges() {
  static TreeChanges counter;
  return counter;
}

void notifyTreeChanged() {
  TreeChanges& counter = treeChanges();
  ++counter.value_;
  counter.notifyListeners();
}

}  // namespace tamlo
