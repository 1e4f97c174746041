/*
 * Keeps two stacks of replacements: record pushes onto done and clears undone, undo moves the top
 * of done to undone, and redo moves it back. A new typing edit joins the last typing step when
 * both replace nothing and the new offset sits right after that step's inserted text. Joining
 * appends the edit's after to the step's after with concatDocuments instead of adding a step. It
 * continues until that text ends in a line break or reaches 200 editor characters. Undo, redo,
 * clear and breakTyping stop the joining.
 */
#include "richtext/edit_history.h"

#include <glib.h>

namespace tamlo::richtext {

namespace {

// A step of typing ends at a line break: undo then takes back one line.
constexpr int64_t kMaxTypingStep = 200;

bool endsWithLineBreak(const Document& doc) {
  return !doc.lines.empty() && doc.lines.back().terminated;
}

}  // namespace

// Counts UTF-8 characters with g_utf8_strlen, not bytes, so "é" counts 1; each embed or raw
// segment counts 1, and each terminated line adds 1 for its break.
int64_t editorLength(const Document& doc) {
  int64_t n = 0;
  for (const auto& line : doc.lines) {
    for (const auto& seg : line.segments) {
      n += seg.kind == Op::Kind::text ? g_utf8_strlen(seg.text.c_str(), static_cast<gssize>(seg.text.size()))
                                      : 1;
    }
    if (line.terminated) ++n;
  }
  return n;
}

Document concatDocuments(Document a, const Document& b) {
  if (b.lines.empty()) return a;
  auto it = b.lines.begin();
  // Only an unterminated last line of a takes in b's first line; otherwise b's lines simply follow
  // a's.
  if (!a.lines.empty() && !a.lines.back().terminated) {
    Line& open = a.lines.back();
    for (const auto& seg : it->segments) {
      if (seg.kind == Op::Kind::text && !open.segments.empty() &&
          open.segments.back().kind == Op::Kind::text &&
          sameAttributes(open.segments.back().attributes, seg.attributes)) {
        open.segments.back().text += seg.text;
      } else {
        open.segments.push_back(seg);
      }
    }
    open.terminated = it->terminated;
    open.blockAttributes = it->blockAttributes;
    ++it;
  }
  a.lines.insert(a.lines.end(), it, b.lines.end());
  return a;
}

bool EditHistory::joins(const Edit& next) const {
  if (!joinable_ || done_.empty() || !next.typing) return false;
  const Edit& last = done_.back();
  if (!last.typing || !last.before.lines.empty() || !next.before.lines.empty()) return false;
  // A step whose text ends in a line break is closed, so the next key starts a step of its own.
  if (endsWithLineBreak(last.after)) return false;
  const int64_t length = editorLength(last.after);
  // Example: a step inserted "abc" at offset 10, length 3; the next key joins it only at offset
  // 13.
  return next.offset == last.offset + length && length < kMaxTypingStep;
}

void EditHistory::record(Edit edit) {
  undone_.clear();
  if (joins(edit)) {
    done_.back().after = concatDocuments(std::move(done_.back().after), edit.after);
  } else {
    done_.push_back(std::move(edit));
    // The oldest step is dropped once the history exceeds limit_, so at most limit_ steps stay
    // undoable.
    if (done_.size() > limit_) done_.erase(done_.begin());
  }
  joinable_ = done_.back().typing;
}

std::optional<Edit> EditHistory::undo() {
  if (done_.empty()) return std::nullopt;
  Edit edit = std::move(done_.back());
  done_.pop_back();
  undone_.push_back(edit);
  joinable_ = false;
  return edit;
}

std::optional<Edit> EditHistory::redo() {
  if (undone_.empty()) return std::nullopt;
  Edit edit = std::move(undone_.back());
  undone_.pop_back();
  done_.push_back(edit);
  joinable_ = false;
  return edit;
}

void EditHistory::clear() {
  done_.clear();
  undone_.clear();
  joinable_ = false;
}

}  // namespace tamlo::richtext
