// Typed rows of the three task tables (todos, todo_trash, todo_notes), the
// only form in which rows pass between the wire and the tree. Each table has
// one column list (sync_rows.cc) that both its reading place (read*Row) and
// its writing place (toWire) walk, so a column name is written once: the
// names below, the list, and nothing else.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "tree/todo_node.h"

namespace tamlo {
class TeamService;
}

namespace tamlo::sync {

using WireRow = nlohmann::ordered_json;
using WireRows = std::vector<WireRow>;

// The id of the root's meta row, and the parent id of the root's children.
inline constexpr std::string_view kRootId = "root";

namespace table {
inline constexpr std::string_view todos = "todos";
inline constexpr std::string_view trash = "todo_trash";
inline constexpr std::string_view notes = "todo_notes";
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

// ---- the wire ----------------------------------------------------------------
// Reading: unknown columns are ignored; a column of the wrong type throws
// MapReadError (a global_order that is not a list reads as absent, and a
// non-text element as its JSON text; an unreadable stamp as none).
TodoRow readTodoRow(const WireRow& wire);
TrashRow readTrashRow(const WireRow& wire);
NoteRow readNoteRow(const WireRow& wire);
std::vector<TodoRow> readTodoRows(const WireRows& wire);
std::vector<TrashRow> readTrashRows(const WireRows& wire);
std::vector<NoteRow> readNoteRows(const WireRows& wire);
// Writing: the present columns in the table's column order.
WireRow toWire(const TodoRow& row);
WireRow toWire(const TrashRow& row);
WireRow toWire(const NoteRow& row);
// The change stamp in microseconds; nullopt when there is none.
std::optional<int64_t> stampMicros(const Cell<Stamp>& updatedAt);
// The same in milliseconds; 0 when there is none.
int64_t stampMs(const Cell<Stamp>& updatedAt);

// ---- rows from the tree --------------------------------------------------------
// The node's row at that place (user: the node's owner, else userId).
// The team is sent only while the user still belongs to it.
void writeNodeRow(TodoRow& out, const TodoNode& node, const std::string& parentId, int64_t sortOrder,
                  const std::string& userId, const std::string& deviceId, const TeamService& teams);
TodoRow rootMetaRow(const TodoNode& root, const std::string& userId, const std::string& deviceId);
// The deleted todos row of a trashed or deleted node; its team unfiltered.
TodoRow deletionMarkerRow(const std::string& id, const std::string& userId, const std::string& deviceId,
                          int64_t changeTimeMs, const std::optional<std::string>& ownerUserId = {},
                          const std::optional<std::string>& ownerTeamId = {},
                          std::optional<bool> ownerIsExplicit = {});
TrashRow binRow(const TrashedItem& entry, const std::string& userId, const std::string& deviceId);
// The deleted todo_trash row of an entry that left the bin.
TrashRow tombstoneRow(const std::string& id, const std::string& userId, const std::string& deviceId);
void writeNoteRow(NoteRow& out, const TodoNode& node, const NoteEntry& note, int64_t index,
                  const std::optional<std::string>& teamId, const std::string& userId);

// The team id a row of a node carries: none once teams are loaded and the
// user is no member of it any more.
std::optional<std::string> knownTeamIdOrNull(const std::optional<std::string>& teamId,
                                             const TeamService& teams);
int64_t colourToRow(uint32_t argb);
uint32_t colourFromRow(int64_t value);

// Every node row of the active tree, in push order: the root's children
// numbered per owning team, each before its subtree. A node the server would
// refuse has no row, but its children do.
using NodeRowVisit =
    std::function<void(const TodoNode& node, const std::string& parentId, int64_t sortOrder)>;
void forEachNodeRow(const TodoNode& root, const TeamService& teams, const NodeRowVisit& visit);
// Every note row: the node, the note, its index and the team the row carries.
using NoteRowVisit = std::function<void(const TodoNode& node, const NoteEntry& note, int64_t index,
                                        const std::optional<std::string>& teamId)>;
void forEachNoteRow(const TodoNode& root, const TeamService& teams, const NoteRowVisit& visit);

// The rows a push builds (not de-duplicated): the root's meta row first.
std::vector<TodoRow> activeRows(const TodoNode& root, const std::string& userId, const std::string& deviceId,
                                const TeamService& teams);
std::vector<NoteRow> noteRows(const TodoNode& root, const std::string& userId, const TeamService& teams);

// Keeps the last row of each id, in the order of those last rows; rows
// without an id are dropped.
template <typename Row>
std::vector<Row> lastRowOfEachId(std::vector<Row> rows) {
  std::unordered_set<std::string_view> seen;
  std::vector<size_t> kept;
  for (size_t i = rows.size(); i-- > 0;) {
    if (rows[i].id.hasValue() && seen.insert(*rows[i].id).second) kept.push_back(i);
  }
  std::vector<Row> out;
  out.reserve(kept.size());
  // Moved, not copied: whole trees pass through here on every push.
  for (size_t i = kept.size(); i-- > 0;) out.push_back(std::move(rows[kept[i]]));
  return out;
}

// ---- the tree from rows ----------------------------------------------------------
TodoNodePtr nodeFromRow(const TodoRow& row);
// Changes what the row holds; absent columns keep the node's value.
void updateNodeFromRow(TodoNode& node, const TodoRow& row);
void applyRootMeta(TodoNode& root, const TodoRow& row);
NoteEntry noteFromRow(const NoteRow& row);
// A draft with nothing the user wrote (blank text, or a Delta of blank inserts).
bool isEmptyDraft(const NoteRow& row);
// nullopt: node_data is neither an object nor text; throws when unreadable.
std::optional<TrashedItem> trashEntryFromRow(const TrashRow& row);

}  // namespace tamlo::sync
