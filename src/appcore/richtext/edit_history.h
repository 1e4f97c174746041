// Undo and redo for the rich-text editor. Every change is one replacement:
// at a character offset, the rich text that was there (before) gave way to
// new rich text (after). Typing a word is one step, not one per key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "richtext/delta.h"

namespace tamlo::richtext {

// Characters a document takes in the editor: text, one per embed or kept op,
// one per line end.
int64_t editorLength(const Document& doc);
// b appended to a: a's open last line continues with b's first line.
Document concatDocuments(Document a, const Document& b);

struct Edit {
  int64_t offset = 0;
  Document before;
  Document after;
  bool typing = false;  // a key press that may join the step before it
};

class EditHistory {
 public:
  explicit EditHistory(size_t limit = 1000) : limit_(limit) {}

  // Forgets what could be redone; joins consecutive typing into one step.
  void record(Edit edit);
  // The step to take back (apply before over after), or none.
  std::optional<Edit> undo();
  // The step to take again (apply after over before), or none.
  std::optional<Edit> redo();
  bool canUndo() const { return !done_.empty(); }
  bool canRedo() const { return !undone_.empty(); }
  // The next record starts a step of its own (cursor moved, format applied).
  void breakTyping() { joinable_ = false; }
  void clear();

 private:
  bool joins(const Edit& next) const;

  size_t limit_;
  std::vector<Edit> done_;
  std::vector<Edit> undone_;
  bool joinable_ = false;
};

}  // namespace tamlo::richtext
