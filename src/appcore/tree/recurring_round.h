// Recurring rounds: checking off a task with a recurrence rule completes one
// round instead of the task. The open note is sealed with a line recording the
// completion, the due time moves to the next occurrence, the task stays open
// and a team task may lose its assignee. RoundUndo puts all of it back.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "tree/recurrence.h"
#include "tree/todo_node.h"

namespace tamlo {

// Whether checking the node off completes a round: allowed (a user is signed
// in with the profile loaded), an open task, and a rule that parses.
bool completesAsRound(const TodoNode& node, bool allowed);

// The snapshot of a task taken just before a round completes.
class RoundUndo {
 public:
  // Takes the snapshot of the node as it is now.
  explicit RoundUndo(TodoNodePtr node);

  // Puts due time, done flag, details and assignee back, removes the notes
  // the round added and gives the first note back its content, seal and author.
  void restore() const;

  const TodoNodePtr& node() const { return node_; }

 private:
  TodoNodePtr node_;
  std::optional<int64_t> dueAt_;
  bool isDone_ = false;
  std::optional<std::string> details_;
  std::optional<std::string> assigneeId_;
  std::set<std::string> noteIds_;
  std::optional<NoteEntry> firstNote_;
};

// Completes one round of a recurring task. label gives the sealing line for
// the round's due time; now is the local time of the check-off; resetDefault
// is the user's assignee-reset setting; the author is the signed-in user's id
// and e-mail address (none when nobody is signed in). None, and no change,
// for a list or a task without a valid rule.
std::optional<RoundUndo> completeRound(const TodoNodePtr& node,
                                       const std::function<std::string(const LocalDateTime&)>& label,
                                       const LocalDateTime& now, bool resetDefault,
                                       const std::optional<std::string>& authorId,
                                       const std::optional<std::string>& authorName);

// The rich-text content with one more paragraph holding line.
std::string appendNoteLine(std::string_view content, std::string_view line);
// True when the content's plain text is not blank.
bool hasNoteText(std::string_view content);

}  // namespace tamlo
