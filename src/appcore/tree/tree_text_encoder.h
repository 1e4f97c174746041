#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tree/todo_node.h"

namespace tamlo {

// Writes a tree's document text a slice at a time, so a large tree can be
// written between other work on the main loop. It keeps the nodes it has not
// finished alive, so a tree changed between steps is never read after free;
// the text is one consistent document only if nothing changed between start()
// and the last step, so a caller restarts after every change.
// The parts of a node's text around its lists, as the encoder writes them:
// opening (up to the first child), middle (between the children and the
// trash entries), closing (after them), and a trash entry's tail after its
// node. A document put together from them reads as the encoder's own.
void appendNodeOpening(const TodoNode& n, std::string& out);
void appendNodeMiddle(const TodoNode& n, std::string& out);
void appendNodeClosing(const TodoNode& n, std::string& out);
void appendTrashTail(const std::string& parentId, int64_t position, int64_t deletedAt, std::string& out);
// Every field of the node the text holds besides its lists, as bytes that
// differ whenever the text would: what tells an unchanged node.
void appendNodeContentBytes(const TodoNode& n, std::string& out);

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
  // The same appended to out, as one part of a larger document.
  void appendWhole(const TodoNode& top, std::string& out);

 private:
  struct Frame;
  void begin(TodoNodePtr owned, const TodoNode& top, std::string& out);
  void beginAt(TodoNodePtr owned, const TodoNode& top, std::string& out);
  void open(TodoNodePtr owned, const TodoNode& n);

  std::vector<Frame> stack_;
  std::string* out_ = nullptr;
  bool cut_ = false;
  size_t lastSize_ = 0;
};

}  // namespace tamlo
