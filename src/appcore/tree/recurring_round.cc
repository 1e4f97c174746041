/*
 * Completes one round of a repeating task. completeRound first takes a RoundUndo snapshot. It then
 * adds the round's line to the open front note and seals it, or inserts a new sealed note. Finally
 * it moves the due time to the rule's next occurrence, clears done, and may clear a team node's
 * assignee. RoundUndo::restore puts the saved fields back and drops notes added since. Note
 * contents are JSON lists of rich-text operations; plain text is read as a single insert.
 */
#include "tree/recurring_round.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/json_text.h"
#include "platform/map_read.h"
#include "tree/todo_tree_ops.h"

namespace tamlo {

namespace {

// Rich-text documents are lists of flat operations; the bound only keeps a
// hostile document from costing a deep parse.
constexpr int kMaxNoteDepth = 512;

nlohmann::json insertOp(std::string text) {
  return nlohmann::json{{"insert", std::move(text)}};
}

bool isTextInsert(const nlohmann::json& op) {
  if (!op.is_object()) return false;
  const auto it = op.find("insert");
  return it != op.end() && it->is_string();
}

nlohmann::json readOps(std::string_view content) {
  // Empty content is an empty document. Text that parses as a JSON array is used as it is; any
  // other content becomes one insert ending in a newline.
  if (content.empty()) return nlohmann::json::array();
  try {
    nlohmann::json ops = models::readJsonText(content, kMaxNoteDepth);
    if (ops.is_array()) return ops;
  } catch (const models::MapReadError&) {
    // Not a document: a note of plain text, taken line by line below.
  }
  std::string text(content);
  if (text.back() != '\n') text += '\n';
  return nlohmann::json::array({insertOp(std::move(text))});
}

// The open note gets the round's line and is sealed; without an open note a
// new sealed note goes to the front.
void sealRoundNote(TodoNode& node, const std::string& line, const LocalDateTime& now,
                   const std::optional<std::string>& authorId, const std::optional<std::string>& authorName) {
  // Only the front note can be the open one. The text extended is the open note's when it has
  // visible text, else the node's details, else empty.
  NoteEntry* open = !node.notes.empty() && !node.notes.front().sealedAt ? &node.notes.front() : nullptr;
  const std::string base =
      open && hasNoteText(open->content) ? open->content : node.details.value_or(std::string());
  std::string sealed = appendNoteLine(base, line);
  if (open) {
    open->content = std::move(sealed);
    open->sealedAt = now.epochMs();
    // Without a named author the note keeps the one who wrote it.
    if (authorId || authorName) {
      open->authorId = authorId;
      open->authorName = authorName;
    }
  } else {
    node.notes.insert(node.notes.begin(), NoteEntry{.id = TodoNode::newId(),
                                                    .content = std::move(sealed),
                                                    .sealedAt = now.epochMs(),
                                                    .authorName = authorName,
                                                    .authorId = authorId,
                                                    .isPrivate = false});
  }
  node.details = std::nullopt;
}

}  // namespace

bool completesAsRound(const TodoNode& node, bool allowed) {
  // A list, a done task or a task whose rule text does not parse completes normally instead.
  return allowed && !node.isList && !node.isDone && Recurrence::tryParse(node.recurrence).has_value();
}

RoundUndo::RoundUndo(TodoNodePtr node) : node_(std::move(node)) {
  dueAt_ = node_->dueAt;
  isDone_ = node_->isDone;
  details_ = node_->details;
  assigneeId_ = node_->assigneeId;
  // Keeps the ids of existing notes plus a full copy of the front note. restore uses these to drop
  // added notes and to undo the sealing, which only touches the front note.
  for (const NoteEntry& note : node_->notes) noteIds_.insert(note.id);
  if (!node_->notes.empty()) firstNote_ = node_->notes.front();
}

void RoundUndo::restore() const {
  TodoNode& node = *node_;
  node.dueAt = dueAt_;
  node.isDone = isDone_;
  node.details = details_;
  node.assigneeId = assigneeId_;
  // Notes the round added go away entirely: a blanked note left behind would
  // be synced as an empty note of its own.
  std::erase_if(node.notes, [this](const NoteEntry& note) { return !noteIds_.contains(note.id); });
  // If the front note has since been removed, nothing matches and the copy is ignored.
  if (firstNote_) {
    const auto it = std::find_if(node.notes.begin(), node.notes.end(),
                                 [this](const NoteEntry& note) { return note.id == firstNote_->id; });
    if (it != node.notes.end()) {
      it->content = firstNote_->content;
      it->sealedAt = firstNote_->sealedAt;
      it->authorId = firstNote_->authorId;
      it->authorName = firstNote_->authorName;
    }
  }
}

std::optional<RoundUndo> completeRound(const TodoNodePtr& node,
                                       const std::function<std::string(const LocalDateTime&)>& label,
                                       const LocalDateTime& now, bool resetDefault,
                                       const std::optional<std::string>& authorId,
                                       const std::optional<std::string>& authorName) {
  if (!node || node->isList) return std::nullopt;
  const auto rule = Recurrence::tryParse(node->recurrence);
  if (!rule) return std::nullopt;

  RoundUndo undo(node);
  // Without a due time the round is reckoned from now.
  const LocalDateTime roundDue = node->dueAt ? LocalDateTime::fromEpochMs(*node->dueAt) : now;
  // A null label gives an empty line.
  sealRoundNote(*node, label ? label(roundDue) : std::string(), now, authorId, authorName);
  node->dueAt = nextOccurrence(*rule, roundDue, now).epochMs();
  node->isDone = false;
  // The rule's X-RESET-ASSIGNEE wins, and resetDefault applies only when it is absent. Personal
  // nodes (no owner team) keep their assignee.
  if (rule->resetAssignee().value_or(resetDefault) && node->ownerTeamId) node->assigneeId = std::nullopt;
  return undo;
}

std::string appendNoteLine(std::string_view content, std::string_view line) {
  nlohmann::json ops = readOps(content);
  const bool anyText = std::any_of(ops.begin(), ops.end(), [](const nlohmann::json& op) {
    return isTextInsert(op) && !isBlankText(op["insert"].get_ref<const std::string&>());
  });
  // A document without any non-blank text insert is dropped whole, so the line starts a fresh
  // document.
  if (!anyText) ops = nlohmann::json::array();
  if (!ops.empty()) {
    const nlohmann::json& last = ops.back();
    // Starts the new line on a line of its own: [{insert:"done\n"}] plus "Round 1" needs no extra
    // newline, while a last insert without a trailing newline or a non-text op gets one first.
    if (!isTextInsert(last) || !last["insert"].get_ref<const std::string&>().ends_with('\n')) {
      ops.push_back(insertOp("\n"));
    }
  }
  ops.push_back(insertOp(std::string(line) + "\n"));
  return models::writeJsonText(ops);
}

bool hasNoteText(std::string_view content) {
  return !isBlankText(notePlainText(content));
}

}  // namespace tamlo
