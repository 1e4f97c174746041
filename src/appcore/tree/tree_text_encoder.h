#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "tree/todo_node.h"

namespace tamlo {

// Writes a tree's document text a slice at a time, so a large tree can be
// written between other work on the main loop. It keeps the nodes it has not
// finished alive, so a tree changed between steps is never read after free;
// the text is one consistent document only if nothing changed between start()
// and the last step, so a caller restarts after every change.
class TreeTextEncoder {
 public:
  TreeTextEncoder();
  ~TreeTextEncoder();
  TreeTextEncoder(const TreeTextEncoder&) = delete;
  TreeTextEncoder& operator=(const TreeTextEncoder&) = delete;

  // Begins the document of root in out (cleared); out must outlive the steps.
  void start(TodoNodePtr root, std::string& out);
  // Writes on until the document is complete (true) or nodeBudget more nodes
  // would have to be opened (false). Every step opens at least one node.
  bool step(size_t nodeBudget);
  bool done() const;
  // The size the next document will likely have (a loaded one's): room for
  // it is taken at start, so no step copies a grown text.
  void expectSize(size_t bytes) { lastSize_ = std::max(lastSize_, bytes); }
  // The whole document at once.
  void encodeWhole(const TodoNode& top, std::string& out);

 private:
  struct Frame;
  void begin(TodoNodePtr owned, const TodoNode& top, std::string& out);
  void open(TodoNodePtr owned, const TodoNode& n);

  std::vector<Frame> stack_;
  std::string* out_ = nullptr;
  bool cut_ = false;
  size_t lastSize_ = 0;
};

}  // namespace tamlo
