// Typed rows of the task tables (todos, todo_trash, todo_notes) and of the
// template tables (templates, template_trash), the only form in which rows
// pass between the wire and the trees: the syncs' rows and those of shared
// lists alike. Each table has one column list
// (task_columns.h) that both its reading place (read*Row) and its writing
// place (toWire) walk, so a column name is written once: the names below,
// the list, and nothing else.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tree/todo_node.h"

namespace tamlo::models::rows {

using WireRow = nlohmann::ordered_json;
using WireRows = std::vector<WireRow>;

// The id of the root's meta row, and the parent id of the root's children.
inline constexpr std::string_view kRootId = "root";
// The parent id of the root's meta row.
inline constexpr std::string_view kRootMetaParent = "__root_meta__";

namespace table {
inline constexpr std::string_view todos = "todos";
inline constexpr std::string_view trash = "todo_trash";
inline constexpr std::string_view notes = "todo_notes";
inline constexpr std::string_view templates = "templates";
inline constexpr std::string_view templateTrash = "template_trash";
}  // namespace table

namespace col {
inline constexpr std::string_view id = "id";
inline constexpr std::string_view userId = "user_id";
inline constexpr std::string_view deviceId = "device_id";
inline constexpr std::string_view parentId = "parent_id";
inline constexpr std::string_view sortOrder = "sort_order";
inline constexpr std::string_view text = "text";
inline constexpr std::string_view isList = "is_list";
inline constexpr std::string_view isDone = "is_done";
inline constexpr std::string_view isFavorite = "is_favorite";
inline constexpr std::string_view themeIndex = "theme_index";
inline constexpr std::string_view customColorTop = "custom_color_top";
inline constexpr std::string_view customColorBottom = "custom_color_bottom";
inline constexpr std::string_view details = "details";
inline constexpr std::string_view dueAt = "due_at";
inline constexpr std::string_view globalOrder = "global_order";
inline constexpr std::string_view ownerTeamId = "owner_team_id";
inline constexpr std::string_view ownerIsExplicit = "owner_is_explicit";
inline constexpr std::string_view createdBy = "created_by";
inline constexpr std::string_view assigneeId = "assignee_id";
inline constexpr std::string_view billable = "billable";
inline constexpr std::string_view recurrence = "recurrence";
inline constexpr std::string_view isDeleted = "is_deleted";
inline constexpr std::string_view updatedAt = "updated_at";
inline constexpr std::string_view position = "position";
inline constexpr std::string_view nodeData = "node_data";
inline constexpr std::string_view trashedAt = "trashed_at";
inline constexpr std::string_view deletedAt = "deleted_at";
inline constexpr std::string_view todoId = "todo_id";
inline constexpr std::string_view content = "content";
inline constexpr std::string_view sealedAt = "sealed_at";
inline constexpr std::string_view authorName = "author_name";
inline constexpr std::string_view authorId = "author_id";
inline constexpr std::string_view isPrivate = "is_private";
}  // namespace col

// One column of a row: absent, null, or a value. Absent and null differ on
// the wire (a fingerprint counts a present null) and when a pulled row
// updates a node (an absent column keeps the node's value).
template <typename T>
class Cell {
 public:
  Cell() = default;
  Cell(T value) : state_(State::Value), value_(std::move(value)) {}  // NOLINT(runtime/explicit)
  static Cell null() {
    Cell c;
    c.state_ = State::Null;
    return c;
  }
  // A value, or null for nullopt.
  static Cell orNull(const std::optional<T>& value) { return value ? Cell(*value) : null(); }

  bool present() const { return state_ != State::Absent; }
  bool hasValue() const { return state_ == State::Value; }
  const T& operator*() const { return value_; }
  // Absent and null alike.
  std::optional<T> get() const { return hasValue() ? std::optional<T>(value_) : std::nullopt; }
  T valueOr(T fallback) const { return hasValue() ? value_ : std::move(fallback); }

  // Assigns in place, keeping the value's memory for the next row.
  template <typename V>
  void set(V&& value) {
    state_ = State::Value;
    value_ = std::forward<V>(value);
  }
  void setNull() { state_ = State::Null; }
  void setOrNull(const std::optional<T>& value) {
    if (value) {
      set(*value);
    } else {
      setNull();
    }
  }
  void clear() { state_ = State::Absent; }

 private:
  enum class State : uint8_t { Absent, Null, Value };
  State state_ = State::Absent;
  T value_{};
};

// A change stamp in microseconds since the epoch, sent as ISO-8601 UTC text.
// A stamp that is not a readable date-time reads as none, as it counts as
// none everywhere.
struct Stamp {
  int64_t micros = 0;
  friend bool operator==(const Stamp&, const Stamp&) = default;
};

struct TodoRow {
  Cell<std::string> id, userId, deviceId, parentId;
  Cell<int64_t> sortOrder;
  Cell<std::string> text;
  Cell<bool> isList, isDone, isFavorite;
  Cell<int64_t> themeIndex, customColorTop, customColorBottom;
  Cell<std::string> details;
  Cell<int64_t> dueAt;
  Cell<std::vector<std::string>> globalOrder;
  Cell<std::string> ownerTeamId;
  Cell<bool> ownerIsExplicit;
  Cell<std::string> createdBy, assigneeId;
  Cell<bool> billable;
  Cell<std::string> recurrence;
  Cell<bool> isDeleted;
  Cell<Stamp> updatedAt;

  // The row that carries the root's own fields.
  bool isRootMeta() const;
  bool deleted() const { return isDeleted.valueOr(false); }
  // Throw MapReadError when the column is absent or null.
  const std::string& requireId() const;
  const std::string& requireParentId() const;
  // Absent or null reads as 0.
  int64_t sortOrderOrZero() const { return sortOrder.valueOr(0); }
};

struct TrashRow {
  Cell<std::string> id, userId, deviceId, parentId;
  Cell<int64_t> position;
  Cell<nlohmann::ordered_json> nodeData;  // an object, or its JSON text
  Cell<int64_t> trashedAt;
  Cell<bool> isDeleted;
  Cell<Stamp> updatedAt;

  bool deleted() const { return isDeleted.valueOr(false); }
  const std::string& requireId() const;
};

struct NoteRow {
  Cell<std::string> id, todoId, userId, content;
  Cell<int64_t> sealedAt;
  Cell<std::string> authorName, authorId;
  Cell<int64_t> sortOrder;
  Cell<std::string> ownerTeamId;
  Cell<bool> isPrivate;
  Cell<bool> isDeleted;
  Cell<Stamp> updatedAt;

  bool deleted() const { return isDeleted.valueOr(false); }
  const std::string& requireId() const;
  const std::string& requireTodoId() const;
};

// A row of templates: one node of a templates tree.
struct TemplateRow {
  Cell<std::string> id, userId, parentId;
  Cell<int64_t> sortOrder;
  Cell<std::string> text;
  Cell<bool> isList, isDone, isFavorite;
  Cell<int64_t> themeIndex;
  Cell<std::string> ownerTeamId;
  Cell<bool> ownerIsExplicit;
  Cell<std::string> createdBy;
  Cell<bool> billable;
  Cell<bool> isDeleted;
  Cell<Stamp> updatedAt;

  bool deleted() const { return isDeleted.valueOr(false); }
  const std::string& requireId() const;
};

// A row of template_trash: one entry of a template trash.
struct TemplateTrashRow {
  Cell<std::string> id, userId, parentId;
  Cell<int64_t> position;
  Cell<nlohmann::ordered_json> nodeData;  // an object, or its JSON text
  Cell<int64_t> deletedAt;
  Cell<std::string> ownerTeamId;
  Cell<bool> isDeleted;
  Cell<Stamp> updatedAt;

  bool deleted() const { return isDeleted.valueOr(false); }
};

// ---- the wire ----------------------------------------------------------------
// Reading: unknown columns are ignored; a column of the wrong type throws
// MapReadError (a global_order that is not a list reads as absent, and a
// non-text element as its JSON text; an unreadable stamp as none).
TodoRow readTodoRow(const WireRow& wire);
TrashRow readTrashRow(const WireRow& wire);
NoteRow readNoteRow(const WireRow& wire);
TemplateRow readTemplateRow(const WireRow& wire);
TemplateTrashRow readTemplateTrashRow(const WireRow& wire);
std::vector<TemplateRow> readTemplateRows(const WireRows& wire);
std::vector<TodoRow> readTodoRows(const WireRows& wire);
std::vector<TrashRow> readTrashRows(const WireRows& wire);
std::vector<NoteRow> readNoteRows(const WireRows& wire);
// Writing: the present columns in the table's column order.
WireRow toWire(const TodoRow& row);
WireRow toWire(const TrashRow& row);
WireRow toWire(const NoteRow& row);
WireRow toWire(const TemplateRow& row);
WireRow toWire(const TemplateTrashRow& row);
// The change stamp in microseconds; nullopt when there is none.
std::optional<int64_t> stampMicros(const Cell<Stamp>& updatedAt);
// The same in milliseconds; 0 when there is none.
int64_t stampMs(const Cell<Stamp>& updatedAt);

int64_t colourToRow(uint32_t argb);
uint32_t colourFromRow(int64_t value);
// A colour column: none when absent or null.
std::optional<uint32_t> colourOf(const Cell<int64_t>& cell);

// ---- nodes and rows --------------------------------------------------------------
// A private note, or details that copy one, stay on this installation.
bool detailsArePrivate(const TodoNode& node);
TodoNodePtr nodeFromRow(const TodoRow& row);
// The columns every node row holds: its id, place, title, flags and theme.
void writeNodePlace(TodoRow& out, const TodoNode& node, const std::string& parentId, int64_t sortOrder);

// A node of a list someone shares with the user. The membership, not the
// owner's teams, decides what the user may do there, and the owner's
// rounds do not run in the user's app: those columns stay with the owner's
// row. The billable flag is the task's own and comes along.
TodoNodePtr sharedNodeFromRow(const TodoRow& row);
// The row a push of a shared list sends for a node under it: user_id is the
// owner's; details (unless private) only when set, as an absent column
// keeps the stored one and a member who may not see them must not clear
// them; due_at and billable always, null for none, as every member sees them.
TodoRow sharedPushRow(const TodoNode& node, const std::string& parentId, int64_t sortOrder,
                      const std::string& ownerId);
// The shared list's own row as its push writes it: its id and the columns
// a member may change.
TodoRow sharedListRow(const TodoNode& list);

}  // namespace tamlo::models::rows
