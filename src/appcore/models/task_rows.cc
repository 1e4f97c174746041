// The wire form of the task tables' rows, read and written column by
// column, and the nodes of rows.
#include "models/task_rows.h"

#include "models/row_wire.h"
#include "models/sync_time.h"

namespace tamlo::models::rows {
namespace {

using wire::readRow;
using wire::readRows;
using wire::required;
using wire::writeRow;

}  // namespace

// ---- the wire ------------------------------------------------------------------------

TodoRow readTodoRow(const WireRow& wire) {
  // Each wrapper gives one row type an out-of-line entry point into the wire templates of
  // row_wire.h, which task_rows.h itself does not include.
  return readRow<TodoRow>(wire);
}
TrashRow readTrashRow(const WireRow& wire) {
  return readRow<TrashRow>(wire);
}
NoteRow readNoteRow(const WireRow& wire) {
  return readRow<NoteRow>(wire);
}
std::vector<TodoRow> readTodoRows(const WireRows& wire) {
  return readRows<TodoRow>(wire);
}
std::vector<TrashRow> readTrashRows(const WireRows& wire) {
  return readRows<TrashRow>(wire);
}
std::vector<NoteRow> readNoteRows(const WireRows& wire) {
  return readRows<NoteRow>(wire);
}
WireRow toWire(const TodoRow& row) {
  return writeRow(row);
}
WireRow toWire(const TrashRow& row) {
  return writeRow(row);
}
WireRow toWire(const NoteRow& row) {
  return writeRow(row);
}
TemplateRow readTemplateRow(const WireRow& wire) {
  return readRow<TemplateRow>(wire);
}
TemplateTrashRow readTemplateTrashRow(const WireRow& wire) {
  return readRow<TemplateTrashRow>(wire);
}
std::vector<TemplateRow> readTemplateRows(const WireRows& wire) {
  return readRows<TemplateRow>(wire);
}
WireRow toWire(const TemplateRow& row) {
  return writeRow(row);
}
WireRow toWire(const TemplateTrashRow& row) {
  return writeRow(row);
}

std::optional<int64_t> stampMicros(const Cell<Stamp>& updatedAt) {
  // An absent stamp and a null one both give nullopt.
  if (!updatedAt.hasValue()) return std::nullopt;
  return (*updatedAt).micros;
}

int64_t stampMs(const Cell<Stamp>& updatedAt) {
  auto micros = stampMicros(updatedAt);
  // Microseconds become milliseconds through floorDiv by 1000, so 1,234,567 µs gives 1234 ms. No
  // stamp gives 0, and sharedPushRow and sharedListRow write no updated_at for a node time of 0.
  return micros ? sync_time::floorDiv(*micros, 1000) : 0;
}

bool TodoRow::isRootMeta() const {
  // Both cells must hold values, so an absent or null id or parent never matches.
  return id.hasValue() && *id == kRootId && parentId.hasValue() && *parentId == kRootMetaParent;
}
const std::string& TodoRow::requireId() const {
  // Throws MapReadError when id is absent or null, as for every require* below.
  return required(*this, &TodoRow::id);
}
const std::string& TodoRow::requireParentId() const {
  return required(*this, &TodoRow::parentId);
}
const std::string& TemplateRow::requireId() const {
  return required(*this, &TemplateRow::id);
}
const std::string& TrashRow::requireId() const {
  return required(*this, &TrashRow::id);
}
const std::string& NoteRow::requireId() const {
  return required(*this, &NoteRow::id);
}
const std::string& NoteRow::requireTodoId() const {
  return required(*this, &NoteRow::todoId);
}

int64_t colourToRow(uint32_t argb) {
  // Stores an unsigned 32-bit ARGB colour as its signed 32-bit value in a 64-bit column:
  // 0xFF000000 (4278190080) becomes 4278190080 - 4294967296 = -16777216, while values below 2^31
  // stay as they are.
  return argb < 2147483648u ? static_cast<int64_t>(argb) : static_cast<int64_t>(argb) - 4294967296LL;
}

uint32_t colourFromRow(int64_t value) {
  // The inverse of colourToRow: -16777216 + 4294967296 gives 4278190080 again. The cast to
  // uint32_t keeps only the low 32 bits of any value outside the 32-bit range.
  return static_cast<uint32_t>(value < 0 ? value + 4294967296LL : value);
}

std::optional<uint32_t> colourOf(const Cell<int64_t>& cell) {
  if (!cell.hasValue()) return std::nullopt;
  return colourFromRow(*cell);
}

bool detailsArePrivate(const TodoNode& node) {
  // The flag decides first. Otherwise details count as private only when they are exactly the
  // content of a private note on the same node, and no details means not private.
  if (node.detailsIsPrivate) return true;
  if (!node.details) return false;
  for (const auto& note : node.notes) {
    if (note.isPrivate && note.content == *node.details) return true;
  }
  return false;
}

TodoNodePtr nodeFromRow(const TodoRow& row) {
  // A row without an id throws. Missing text and flags fall back to "", false and theme 0, and the
  // optional fields below get nullopt.
  auto node = TodoNode::make(row.requireId(), row.text.valueOr(""), row.isList.valueOr(false));
  node->isDone = row.isDone.valueOr(false);
  node->isFavorite = row.isFavorite.valueOr(false);
  node->themeIndex = row.themeIndex.valueOr(0);
  node->customColorTop = colourOf(row.customColorTop);
  node->customColorBottom = colourOf(row.customColorBottom);
  node->details = row.details.get();
  node->dueAt = row.dueAt.get();
  // An absent or null order keeps the node's own default instead of clearing it.
  if (row.globalOrder.hasValue()) node->globalOrder = *row.globalOrder;
  node->ownerUserId = row.userId.get();
  node->ownerTeamId = row.ownerTeamId.get();
  node->ownerIsExplicit = row.ownerIsExplicit.valueOr(false);
  node->createdBy = row.createdBy.get();
  node->assigneeId = row.assigneeId.get();
  node->billable = row.billable.get();
  node->recurrence = row.recurrence.get();
  // The node holds milliseconds, 0 when the row has no stamp.
  node->updatedAt = stampMs(row.updatedAt);
  return node;
}

// Only these eight columns are set; any other column of out keeps what it held.
void writeNodePlace(TodoRow& out, const TodoNode& node, const std::string& parentId, int64_t sortOrder) {
  out.id.set(node.id);
  out.parentId.set(parentId);
  out.sortOrder.set(sortOrder);
  out.text.set(node.text);
  out.isList.set(node.isList);
  out.isDone.set(node.isDone);
  out.isFavorite.set(node.isFavorite);
  out.themeIndex.set(node.themeIndex);
}

TodoNodePtr sharedNodeFromRow(const TodoRow& row) {
  auto node = nodeFromRow(row);
  // After the full read, the owner-side columns are dropped: user, team, ownership flag, creator,
  // assignee and recurrence. Details, due time and billable stay.
  node->ownerUserId.reset();
  node->ownerTeamId.reset();
  node->ownerIsExplicit = false;
  node->createdBy.reset();
  node->assigneeId.reset();
  node->recurrence.reset();
  return node;
}

TodoRow sharedPushRow(const TodoNode& node, const std::string& parentId, int64_t sortOrder,
                      const std::string& ownerId) {
  TodoRow row;
  writeNodePlace(row, node, parentId, sortOrder);
  row.userId.set(ownerId);
  // Details that are unset or private leave the column absent, not null.
  if (node.details && !detailsArePrivate(node)) row.details.set(*node.details);
  // None is written as null: a cleared due time or billable flag clears the stored one.
  row.dueAt.setOrNull(node.dueAt);
  row.billable.setOrNull(node.billable);
  row.isDeleted.set(false);
  // Node milliseconds times 1000 give microseconds again, e.g. 1234 ms becomes 1,234,000 µs; the
  // digits below a millisecond that stampMs dropped are not restored.
  if (node.updatedAt > 0) row.updatedAt.set(Stamp{node.updatedAt * 1000});
  return row;
}

TodoRow sharedListRow(const TodoNode& list) {
  // parent_id, sort_order, is_list and details stay absent, so this push does not move the list or
  // change those columns.
  TodoRow row;
  row.id.set(list.id);
  row.text.set(list.text);
  row.isDone.set(list.isDone);
  row.isFavorite.set(list.isFavorite);
  row.themeIndex.set(list.themeIndex);
  if (list.updatedAt > 0) row.updatedAt.set(Stamp{list.updatedAt * 1000});
  return row;
}

}  // namespace tamlo::models::rows
