// Row builders and readers of the three task tables, fingerprints and the
// local sync stores.
#include <algorithm>
#include <charconv>
#include <unordered_map>
#include <unordered_set>

#include "models/iso_time.h"
#include "models/json_text.h"
#include "models/map_read.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "sync/sync_service.h"
#include "sync/sync_time.h"
#include "teams/team_access.h"
#include "tree/todo_tree_ops.h"

namespace tamlo {
namespace {

using Json = nlohmann::ordered_json;
using models::MapReadError;

constexpr int kMaxDocumentDepth = 2 * kMaxTreeDepth + 16;

const Json* present(const Json& row, std::string_view key) {
  auto it = row.find(key);
  if (it == row.end() || it->is_null()) return nullptr;
  return &*it;
}

[[noreturn]] void wrongType(std::string_view key, std::string_view expected) {
  throw MapReadError("row column " + std::string(key) + " is not " + std::string(expected));
}

std::optional<std::string> optText(const Json& row, std::string_view key) {
  const Json* v = present(row, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) wrongType(key, "a text");
  return v->get<std::string>();
}

std::optional<int64_t> optInt(const Json& row, std::string_view key) {
  const Json* v = present(row, key);
  if (!v) return std::nullopt;
  if (!v->is_number_integer()) wrongType(key, "an integer");
  return v->get<int64_t>();
}

std::optional<bool> optBool(const Json& row, std::string_view key) {
  const Json* v = present(row, key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) wrongType(key, "a boolean");
  return v->get<bool>();
}

std::string requireText(const Json& row, std::string_view key) {
  auto v = optText(row, key);
  if (!v) wrongType(key, "a text");
  return *v;
}

Json nullable(const std::optional<std::string>& v) {
  return v ? Json(*v) : Json(nullptr);
}

std::optional<std::vector<std::string>> textList(const Json& row, std::string_view key) {
  auto it = row.find(key);
  if (it == row.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(it->size());
  for (const auto& e : *it) out.push_back(e.is_string() ? e.get<std::string>() : e.dump());
  return out;
}

Json colourValue(const std::optional<uint32_t>& c) {
  return c ? Json(SyncService::_colourToRow(*c)) : Json(nullptr);
}

std::optional<uint32_t> readColour(const Json& row, std::string_view key) {
  auto v = optInt(row, key);
  if (!v) return std::nullopt;
  return SyncService::_colourFromRow(*v);
}

// A private note, or details that copy one, stay on this installation.
bool detailsArePrivate(const TodoNode& node) {
  if (node.detailsIsPrivate) return true;
  if (!node.details) return false;
  for (const auto& note : node.notes) {
    if (note.isPrivate && note.content == *node.details) return true;
  }
  return false;
}

std::string fingerprintHex(uint32_t h) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", h);
  return buf;
}

constexpr std::string_view kFingerprintSuffix = "#tml5";

// Visits every node whose row _flattenNode builds, depth first, each node
// before its children, with the parent id and sort order of its row. A node
// the server would refuse has no row, but its children are still visited.
template <typename Fn>
void forEachNodeRow(const TodoNode& top, const std::string& topParentId, int64_t topSortOrder, Fn&& fn) {
  struct Item {
    const TodoNode* node;
    const std::string* parentId;
    int64_t sortOrder;
  };
  std::vector<Item> stack{{&top, &topParentId, topSortOrder}};
  const TeamService& teams = (*SyncService::environment().teams);
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    const TodoNode& node = *item.node;
    if (!teams.serverRejectsWrite(node)) fn(node, *item.parentId, item.sortOrder);
    // Children in order: push them reversed onto the stack.
    for (size_t i = node.children.size(); i-- > 0;) {
      stack.push_back({node.children[i].get(), &node.id, static_cast<int64_t>(i)});
    }
  }
}

// The root's children numbered per owning team, then their subtrees.
template <typename Fn>
void forEachActiveNodeRow(const TodoNode& root, Fn&& fn) {
  static const std::string kRoot = "root";
  std::map<std::optional<std::string>, int64_t> counters;
  for (const auto& child : root.children) {
    int64_t order = counters[child->ownerTeamId]++;
    forEachNodeRow(*child, kRoot, order, fn);
  }
}

// Every note row _collectNoteRows builds: the node, the note, its index and
// the owning team the row carries.
template <typename Fn>
void forEachNoteRow(const TodoNode& top, Fn&& fn) {
  std::vector<const TodoNode*> stack{&top};
  const TeamService& teams = (*SyncService::environment().teams);
  while (!stack.empty()) {
    const TodoNode& node = *stack.back();
    stack.pop_back();
    // The server refuses these rows; sending them would fail their chunk.
    if (!teams.serverRejectsWrite(node)) {
      auto teamId = SyncService::_knownTeamIdOrNull(node.ownerTeamId);
      for (size_t i = 0; i < node.notes.size(); ++i) fn(node, node.notes[i], static_cast<int64_t>(i), teamId);
    }
    for (size_t i = node.children.size(); i-- > 0;) stack.push_back(node.children[i].get());
  }
}

// The fingerprint text of a row written key by key, in sorted key order,
// exactly as _rowFingerprint writes it from the row.
class FingerprintText {
 public:
  explicit FingerprintText(std::string& out) : out_(out) { out_.clear(); }
  void text(std::string_view key, std::string_view v) {
    keyed(key);
    models::appendJsonString(out_, v);
    out_ += '|';
  }
  void optText(std::string_view key, const std::optional<std::string>& v) {
    if (v) {
      text(key, *v);
    } else {
      raw(key, "null");
    }
  }
  void integer(std::string_view key, int64_t v) {
    keyed(key);
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
    out_ += '|';
  }
  void optInteger(std::string_view key, const std::optional<int64_t>& v) {
    if (v) {
      integer(key, *v);
    } else {
      raw(key, "null");
    }
  }
  void boolean(std::string_view key, bool v) { raw(key, v ? "true" : "false"); }
  void textList(std::string_view key, const std::vector<std::string>& v) {
    keyed(key);
    out_ += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out_ += ',';
      models::appendJsonString(out_, v[i]);
    }
    out_ += "]|";
  }

 private:
  void keyed(std::string_view key) {
    out_ += key;
    out_ += '=';
  }
  void raw(std::string_view key, std::string_view v) {
    keyed(key);
    out_ += v;
    out_ += '|';
  }
  std::string& out_;
};

std::optional<int64_t> colourColumn(const std::optional<uint32_t>& c) {
  if (!c) return std::nullopt;
  return SyncService::_colourToRow(*c);
}

// Both halves of a fingerprint from its text; the text is spent.
std::string fingerprintOfText(std::string& text) {
  uint32_t first = SyncService::_stringHash(text);
  text += kFingerprintSuffix;
  uint32_t second = SyncService::_stringHash(text);
  return fingerprintHex(first) + "-" + fingerprintHex(second);
}

// The fingerprint of the node row of _flattenNode, without building the row.
// Keys in sorted order; user_id, device_id and updated_at take no part.
std::string nodeRowFingerprint(const TodoNode& node, const std::string& parentId, int64_t sortOrder,
                               std::string& buffer) {
  FingerprintText t(buffer);
  t.optText("assignee_id", node.assigneeId);
  if (node.billable) {
    t.boolean("billable", *node.billable);
  } else {
    t.optText("billable", std::nullopt);
  }
  if (node.createdBy) t.text("created_by", *node.createdBy);
  t.optInteger("custom_color_bottom", colourColumn(node.customColorBottom));
  t.optInteger("custom_color_top", colourColumn(node.customColorTop));
  t.optText("details", detailsArePrivate(node) ? std::nullopt : node.details);
  t.optInteger("due_at", node.dueAt);
  if (!node.globalOrder.empty()) t.textList("global_order", node.globalOrder);
  t.text("id", node.id);
  t.boolean("is_deleted", false);
  t.boolean("is_done", node.isDone);
  t.boolean("is_favorite", node.isFavorite);
  t.boolean("is_list", node.isList);
  t.boolean("owner_is_explicit", node.ownerIsExplicit);
  t.optText("owner_team_id", SyncService::_knownTeamIdOrNull(node.ownerTeamId));
  t.text("parent_id", parentId);
  t.optText("recurrence", node.recurrence);
  t.integer("sort_order", sortOrder);
  t.text("text", node.text);
  t.integer("theme_index", node.themeIndex);
  return fingerprintOfText(buffer);
}

// The fingerprint of a note row of _collectNoteRows, without building the row.
std::string noteRowFingerprint(const TodoNode& node, const NoteEntry& note, int64_t index,
                               const std::optional<std::string>& teamId, std::string& buffer) {
  FingerprintText t(buffer);
  if (note.authorId) t.text("author_id", *note.authorId);
  if (note.authorName) t.text("author_name", *note.authorName);
  t.text("content", note.content);
  t.text("id", note.id);
  t.boolean("is_deleted", false);
  t.boolean("is_private", note.isPrivate);
  t.optText("owner_team_id", teamId);
  if (note.sealedAt) t.integer("sealed_at", *note.sealedAt);
  t.integer("sort_order", index);
  t.text("todo_id", node.id);
  return fingerprintOfText(buffer);
}

}  // namespace

// ---- times and colours ---------------------------------------------------------

std::string SyncService::_epochMsToIso(int64_t ms) {
  return models::formatIsoTimeUtc(ms);
}

int64_t SyncService::_isoToEpochMs(const nlohmann::ordered_json& value) {
  if (!value.is_string()) return 0;
  auto micros = sync_time::parseIsoMicros(value.get<std::string>());
  if (!micros) return 0;
  return sync_time::floorDiv(*micros, 1000);
}

int64_t SyncService::_colourToRow(uint32_t argb) {
  return argb < 2147483648u ? static_cast<int64_t>(argb) : static_cast<int64_t>(argb) - 4294967296LL;
}

uint32_t SyncService::_colourFromRow(int64_t value) {
  return static_cast<uint32_t>(value < 0 ? value + 4294967296LL : value);
}

std::optional<std::string> SyncService::_knownTeamIdOrNull(const std::optional<std::string>& teamId) {
  if (!teamId) return std::nullopt;
  const TeamService& teams = (*SyncService::environment().teams);
  if (!teams.teamsLoaded()) return teamId;
  auto ids = teams.teamIds();
  if (std::find(ids.begin(), ids.end(), *teamId) != ids.end()) return teamId;
  return std::nullopt;
}

// ---- builders -----------------------------------------------------------------

namespace {
Json nodeRow(const TodoNode& node, const std::string& parentId, int64_t sortOrder, const std::string& userId,
             const std::string& deviceId) {
  Json row;
  row["id"] = node.id;
  row["user_id"] = node.ownerUserId.value_or(userId);
  row["device_id"] = deviceId;
  row["parent_id"] = parentId;
  row["sort_order"] = sortOrder;
  row["text"] = node.text;
  row["is_list"] = node.isList;
  row["is_done"] = node.isDone;
  row["is_favorite"] = node.isFavorite;
  row["theme_index"] = node.themeIndex;
  row["custom_color_top"] = colourValue(node.customColorTop);
  row["custom_color_bottom"] = colourValue(node.customColorBottom);
  row["details"] = detailsArePrivate(node) ? Json(nullptr) : nullable(node.details);
  row["due_at"] = node.dueAt ? Json(*node.dueAt) : Json(nullptr);
  if (!node.globalOrder.empty()) row["global_order"] = node.globalOrder;
  row["owner_team_id"] = nullable(SyncService::_knownTeamIdOrNull(node.ownerTeamId));
  row["owner_is_explicit"] = node.ownerIsExplicit;
  if (node.createdBy) row["created_by"] = *node.createdBy;
  row["assignee_id"] = nullable(node.assigneeId);
  row["billable"] = node.billable ? Json(*node.billable) : Json(nullptr);
  row["recurrence"] = nullable(node.recurrence);
  row["is_deleted"] = false;
  if (node.updatedAt > 0) row["updated_at"] = SyncService::_epochMsToIso(node.updatedAt);
  return row;
}
}  // namespace

void SyncService::_flattenNode(const TodoNode& top, const std::string& topParentId, int64_t topSortOrder,
                               const std::string& userId, const std::string& deviceId, SyncRows& out) {
  forEachNodeRow(top, topParentId, topSortOrder,
                 [&](const TodoNode& node, const std::string& parentId, int64_t sortOrder) {
                   out.push_back(nodeRow(node, parentId, sortOrder, userId, deviceId));
                 });
}

SyncRow SyncService::_rootMetaRow(const TodoNode& root, const std::string& userId,
                                  const std::string& deviceId) {
  Json row;
  row["id"] = "root";
  row["user_id"] = userId;
  row["device_id"] = deviceId;
  row["parent_id"] = "__root_meta__";
  row["sort_order"] = 0;
  row["text"] = "tamlo";
  row["is_list"] = true;
  row["is_done"] = false;
  row["is_favorite"] = false;
  row["theme_index"] = root.themeIndex;
  row["custom_color_top"] = colourValue(root.customColorTop);
  row["custom_color_bottom"] = colourValue(root.customColorBottom);
  if (!root.globalOrder.empty()) row["global_order"] = root.globalOrder;
  row["owner_is_explicit"] = false;
  row["is_deleted"] = false;
  return row;
}

SyncRows SyncService::_flattenActive(const TodoNode& root, const std::string& userId,
                                     const std::string& deviceId) {
  SyncRows rows;
  rows.push_back(_rootMetaRow(root, userId, deviceId));
  forEachActiveNodeRow(root, [&](const TodoNode& node, const std::string& parentId, int64_t sortOrder) {
    rows.push_back(nodeRow(node, parentId, sortOrder, userId, deviceId));
  });
  return rows;
}

SyncRow SyncService::_trashMarkerRow(const std::string& id, const std::string& userId,
                                     const std::string& deviceId, int64_t changeTimeMs,
                                     const std::optional<std::string>& ownerUserId,
                                     const std::optional<std::string>& ownerTeamId,
                                     std::optional<bool> ownerIsExplicit) {
  Json row;
  row["id"] = id;
  row["user_id"] = ownerUserId.value_or(userId);
  row["device_id"] = deviceId;
  row["parent_id"] = "root";
  row["sort_order"] = 0;
  row["text"] = "";
  row["is_list"] = false;
  row["is_done"] = false;
  row["is_favorite"] = false;
  row["theme_index"] = 0;
  row["owner_team_id"] = nullable(ownerTeamId);
  row["owner_is_explicit"] = ownerIsExplicit.value_or(false);
  row["assignee_id"] = nullptr;
  row["is_deleted"] = true;
  if (changeTimeMs > 0) row["updated_at"] = _epochMsToIso(changeTimeMs);
  return row;
}

SyncRow SyncService::_trashBinRow(const TrashedItem& entry, const std::string& userId,
                                  const std::string& deviceId) {
  Json row;
  row["id"] = entry.node ? entry.node->id : std::string();
  row["user_id"] = userId;
  row["device_id"] = deviceId;
  row["parent_id"] = entry.parentId;
  row["position"] = entry.position;
  row["node_data"] = entry.toMap();
  row["trashed_at"] = entry.deletedAt;
  row["is_deleted"] = false;
  return row;
}

SyncRow SyncService::_tombstoneRow(const std::string& id, const std::string& userId,
                                   const std::string& deviceId) {
  Json row;
  row["id"] = id;
  row["user_id"] = userId;
  row["device_id"] = deviceId;
  row["parent_id"] = "root";
  row["position"] = 0;
  row["node_data"] = Json::object();
  row["trashed_at"] = 0;
  row["is_deleted"] = true;
  return row;
}

void SyncService::_collectNoteRows(const TodoNode& top, const std::string& userId, SyncRows& out) {
  forEachNoteRow(top, [&](const TodoNode& node, const NoteEntry& note, int64_t index,
                          const std::optional<std::string>& teamId) {
    Json row;
    row["id"] = note.id;
    row["todo_id"] = node.id;
    row["user_id"] = userId;
    row["content"] = note.content;
    if (note.sealedAt) row["sealed_at"] = *note.sealedAt;
    if (note.authorName) row["author_name"] = *note.authorName;
    if (note.authorId) row["author_id"] = *note.authorId;
    row["sort_order"] = index;
    row["owner_team_id"] = nullable(teamId);
    row["is_private"] = note.isPrivate;
    row["is_deleted"] = false;
    out.push_back(std::move(row));
  });
}

SyncRows SyncService::_flattenAllNotes(const TodoNode& root, const std::string& userId) {
  SyncRows rows;
  for (const auto& child : root.children) _collectNoteRows(*child, userId, rows);
  return _dedupeRowsById(std::move(rows));
}

SyncRows SyncService::_dedupeRowsById(SyncRows rows) {
  std::unordered_set<std::string> seen;
  std::vector<size_t> kept;
  for (size_t i = rows.size(); i-- > 0;) {
    auto it = rows[i].find("id");
    if (it == rows[i].end() || it->is_null()) continue;
    std::string key = it->is_string() ? it->get<std::string>() : it->dump();
    if (seen.insert(std::move(key)).second) kept.push_back(i);
  }
  SyncRows out;
  out.reserve(kept.size());
  // Moved, not copied: whole trees pass through here on every push.
  for (size_t i = kept.size(); i-- > 0;) out.push_back(std::move(rows[kept[i]]));
  return out;
}

// ---- readers -----------------------------------------------------------------

TodoNodePtr SyncService::_rowToNode(const SyncRow& row) {
  auto node = TodoNode::make(requireText(row, "id"), optText(row, "text").value_or(""),
                             optBool(row, "is_list").value_or(false));
  node->isDone = optBool(row, "is_done").value_or(false);
  node->isFavorite = optBool(row, "is_favorite").value_or(false);
  node->themeIndex = optInt(row, "theme_index").value_or(0);
  node->customColorTop = readColour(row, "custom_color_top");
  node->customColorBottom = readColour(row, "custom_color_bottom");
  node->details = optText(row, "details");
  node->dueAt = optInt(row, "due_at");
  if (auto order = textList(row, "global_order")) node->globalOrder = std::move(*order);
  node->ownerUserId = optText(row, "user_id");
  node->ownerTeamId = optText(row, "owner_team_id");
  node->ownerIsExplicit = optBool(row, "owner_is_explicit").value_or(false);
  node->createdBy = optText(row, "created_by");
  node->assigneeId = optText(row, "assignee_id");
  node->billable = optBool(row, "billable");
  node->recurrence = optText(row, "recurrence");
  auto stamp = row.find("updated_at");
  node->updatedAt = stamp == row.end() ? 0 : _isoToEpochMs(*stamp);
  return node;
}

void SyncService::_updateNodeFields(TodoNode& node, const SyncRow& row) {
  // Read everything first so a type error leaves the node untouched.
  auto text = optText(row, "text");
  auto isList = optBool(row, "is_list");
  auto isDone = optBool(row, "is_done");
  auto isFavorite = optBool(row, "is_favorite");
  auto theme = optInt(row, "theme_index");
  auto top = readColour(row, "custom_color_top");
  auto bottom = readColour(row, "custom_color_bottom");
  auto has = [&](std::string_view key) { return row.contains(key); };
  auto details = optText(row, "details");
  auto dueAt = optInt(row, "due_at");
  auto owner = optText(row, "user_id");
  auto team = optText(row, "owner_team_id");
  auto createdBy = optText(row, "created_by");
  auto assignee = optText(row, "assignee_id");
  auto billable = optBool(row, "billable");
  auto recurrence = optText(row, "recurrence");
  auto isExplicit = optBool(row, "owner_is_explicit");
  auto order = textList(row, "global_order");

  if (text) node.text = *text;
  if (isList) node.isList = *isList;
  if (isDone) node.isDone = *isDone;
  if (isFavorite) node.isFavorite = *isFavorite;
  if (theme) node.themeIndex = *theme;
  node.customColorTop = top;
  node.customColorBottom = bottom;
  // Private details never left this device; the row's null is not a clear.
  if (has("details") && !(detailsArePrivate(node) && !details)) node.details = details;
  if (has("due_at")) node.dueAt = dueAt;
  if (has("user_id")) node.ownerUserId = owner;
  if (has("owner_team_id")) node.ownerTeamId = team;
  if (has("created_by")) node.createdBy = createdBy;
  if (has("assignee_id")) node.assigneeId = assignee;
  if (has("billable")) node.billable = billable;
  if (has("recurrence")) node.recurrence = recurrence;
  if (has("owner_is_explicit")) node.ownerIsExplicit = isExplicit.value_or(false);
  if (order) node.globalOrder = std::move(*order);
  auto stamp = row.find("updated_at");
  if (stamp != row.end()) {
    int64_t ms = _isoToEpochMs(*stamp);
    if (ms > 0) node.updatedAt = ms;
  }
}

void SyncService::_applyRootMeta(TodoNode& root, const SyncRow& row) {
  auto theme = optInt(row, "theme_index");
  auto top = readColour(row, "custom_color_top");
  auto bottom = readColour(row, "custom_color_bottom");
  auto order = textList(row, "global_order");
  root.themeIndex = theme.value_or(0);
  root.customColorTop = top;
  root.customColorBottom = bottom;
  if (order) root.globalOrder = std::move(*order);
}

NoteEntry SyncService::_rowToNote(const SyncRow& row) {
  NoteEntry note;
  note.id = requireText(row, "id");
  note.content = optText(row, "content").value_or("");
  note.sealedAt = optInt(row, "sealed_at");
  note.authorName = optText(row, "author_name");
  note.authorId = optText(row, "author_id");
  note.isPrivate = optBool(row, "is_private").value_or(false);
  return note;
}

bool SyncService::_isEmptyDraftRow(const SyncRow& row) {
  if (present(row, "sealed_at")) return false;
  std::string content = optText(row, "content").value_or("");
  auto trim = [](std::string_view s) {
    const char* ws = " \t\n\r\f\v";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return std::string_view();
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
  };
  std::string_view trimmed = trim(content);
  if (trimmed.empty()) return true;
  nlohmann::json delta;
  try {
    delta = models::readJsonText(trimmed, 64);
  } catch (const std::exception&) {
    return false;
  }
  if (!delta.is_array()) return false;
  std::string joined;
  for (const auto& op : delta) {
    if (op.is_object() && op.contains("insert")) {
      const auto& insert = op["insert"];
      if (insert.is_string()) {
        joined += insert.get<std::string>();
        continue;
      }
      // An embed (an image, a sketch) is content the user put there.
      if (insert.is_object()) return false;
    }
    joined += ' ';
  }
  return trim(joined).empty();
}

std::optional<TrashedItem> SyncService::_rowToTrashEntry(const SyncRow& row) {
  auto it = row.find("node_data");
  if (it == row.end()) return std::nullopt;
  if (it->is_object()) return TrashedItem::fromMap(*it);
  if (it->is_string()) {
    nlohmann::json decoded = models::readJsonText(it->get<std::string>(), kMaxDocumentDepth);
    if (!decoded.is_object()) throw MapReadError("node_data is not a JSON object");
    return TrashedItem::fromMap(decoded);
  }
  return std::nullopt;
}

// ---- fingerprints ----------------------------------------------------------------

uint32_t SyncService::_stringHash(std::string_view s) {
  uint32_t h = 0;
  auto mix = [&h](uint32_t c) {
    h += c;
    h += h << 10;
    h ^= h >> 6;
  };
  // UTF-16 code units of the UTF-8 text; a broken sequence counts as U+FFFD.
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    size_t len;
    if (b < 0x80) {
      cp = b;
      len = 1;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F;
      len = 2;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F;
      len = 3;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07;
      len = 4;
    } else {
      cp = 0xFFFD;
      len = 1;
    }
    if (len > 1) {
      if (i + len > s.size()) {
        cp = 0xFFFD;
        len = 1;
      } else {
        for (size_t k = 1; k < len; ++k) {
          auto c = static_cast<unsigned char>(s[i + k]);
          if ((c & 0xC0) != 0x80) {
            cp = 0xFFFD;
            len = 1;
            break;
          }
          cp = (cp << 6) | (c & 0x3F);
        }
      }
    }
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      mix(0xD800 + (cp >> 10));
      mix(0xDC00 + (cp & 0x3FF));
    } else {
      mix(cp);
    }
  }
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  h &= 0x3FFFFFFF;
  return h == 0 ? 1 : h;
}

std::string SyncService::_rowFingerprint(const SyncRow& row) {
  std::vector<std::pair<std::string_view, const Json*>> entries;
  entries.reserve(row.size());
  for (auto it = row.begin(); it != row.end(); ++it) {
    const std::string& key = it.key();
    if (key == "user_id" || key == "device_id" || key == "updated_at") continue;
    entries.emplace_back(key, &it.value());
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string text;
  text.reserve(256);
  for (const auto& [key, value] : entries) {
    text += key;
    text += '=';
    if (value->is_string()) {
      models::appendJsonString(text, value->get_ref<const std::string&>());
    } else if (value->is_structured()) {
      text += models::writeJsonText(*value);
    } else {
      text += value->dump();
    }
    text += '|';
  }
  return fingerprintOfText(text);
}

namespace {
// Each bin entry's marker row (it takes the node row's key) and bin row.
void addTrashFingerprints(std::map<std::string, std::string>& map, const TodoNode& root,
                          const std::string& userId, const std::string& deviceId) {
  for (const auto& entry : root.trashBin) {
    if (!entry.node) continue;
    const TodoNode& n = *entry.node;
    map["todos:" + n.id] = SyncService::_rowFingerprint(SyncService::_trashMarkerRow(
        n.id, userId, deviceId, n.updatedAt, n.ownerUserId, n.ownerTeamId, n.ownerIsExplicit));
    map["todo_trash:" + n.id] =
        SyncService::_rowFingerprint(SyncService::_trashBinRow(entry, userId, deviceId));
  }
}
}  // namespace

std::map<std::string, std::string> SyncService::_computeFingerprintsFromRows(const TodoNode& root,
                                                                             const std::string& userId,
                                                                             const std::string& deviceId) {
  std::map<std::string, std::string> map;
  for (const auto& row : _dedupeRowsById(_flattenActive(root, userId, deviceId))) {
    map["todos:" + row["id"].get<std::string>()] = _rowFingerprint(row);
  }
  addTrashFingerprints(map, root, userId, deviceId);
  for (const auto& row : _flattenAllNotes(root, userId)) {
    map["todo_notes:" + row["id"].get<std::string>()] = _rowFingerprint(row);
  }
  return map;
}

std::string SyncService::_nodeRowFingerprint(const TodoNode& node, const std::string& parentId,
                                             int64_t sortOrder) {
  std::string buffer;
  return nodeRowFingerprint(node, parentId, sortOrder, buffer);
}

std::map<std::string, std::string> SyncService::_computeFingerprintsFromTree(const TodoNode& root,
                                                                             const std::string& userId,
                                                                             const std::string& deviceId) {
  // Straight from the nodes: building every row as a JSON object first
  // costs thirty times the hashing. A later entry of a key replaces an
  // earlier one, as the push's de-duplication keeps the last row of an id.
  std::map<std::string, std::string> map;
  std::string buffer;
  buffer.reserve(512);
  map["todos:root"] = _rowFingerprint(_rootMetaRow(root, userId, deviceId));
  forEachActiveNodeRow(root, [&](const TodoNode& node, const std::string& parentId, int64_t sortOrder) {
    map.insert_or_assign("todos:" + node.id, nodeRowFingerprint(node, parentId, sortOrder, buffer));
  });
  addTrashFingerprints(map, root, userId, deviceId);
  for (const auto& child : root.children) {
    forEachNoteRow(*child, [&](const TodoNode& node, const NoteEntry& note, int64_t index,
                               const std::optional<std::string>& teamId) {
      map.insert_or_assign("todo_notes:" + note.id, noteRowFingerprint(node, note, index, teamId, buffer));
    });
  }
  return map;
}

// ---- stores ------------------------------------------------------------------------

std::string SyncService::fingerprintsKey(const std::string& u) {
  return "velkanstrom.sync.fingerprints." + u;
}
std::string SyncService::pendingDeletionsKey(const std::string& u) {
  return "velkanstrom.sync.pending_deletions." + u;
}
std::string SyncService::knownTrashIdsKey(const std::string& u) {
  return "velkanstrom.sync.known_trash_ids." + u;
}
std::string SyncService::watermarkKey(const std::string& u) {
  return "velkanstrom.sync.last_pull_at." + u;
}
std::string SyncService::lastPullTeamsKey(const std::string& u) {
  return "velkanstrom.sync.last_pull_teams." + u;
}

namespace {
void storeOrThrow(const std::string& key, const std::string& value) {
  if (!(*SyncService::environment().preferences).setString(key, value)) {
    throw std::runtime_error("preference store did not keep " + key);
  }
}
std::string textForm(const nlohmann::json& v) {
  return v.is_string() ? v.get<std::string>() : v.dump();
}
}  // namespace

std::map<std::string, std::string> SyncService::_loadFingerprints(const std::string& userId) {
  auto stored = (*SyncService::environment().preferences).getString(fingerprintsKey(userId));
  if (!stored || stored->empty()) return {};
  try {
    nlohmann::json decoded = models::readJsonText(*stored, 8);
    if (!decoded.is_object()) return {};
    std::map<std::string, std::string> map;
    for (auto it = decoded.begin(); it != decoded.end(); ++it) map[it.key()] = textForm(it.value());
    return map;
  } catch (const std::exception& e) {
    log::raw(std::string("[sync] fingerprint cache unreadable, ignoring: ") + e.what());
    return {};
  }
}

void SyncService::_saveFingerprints(const std::string& userId,
                                    const std::map<std::string, std::string>& map) {
  nlohmann::json obj = nlohmann::json::object();
  for (const auto& [k, v] : map) obj[k] = v;
  storeOrThrow(fingerprintsKey(userId), models::writeJsonText(obj));
}

PendingDeletion PendingDeletion::fromNode(const TodoNode& node) {
  return {node.updatedAt, node.ownerUserId, node.ownerTeamId};
}

PendingDeletion PendingDeletion::fromJson(const nlohmann::json& value) {
  PendingDeletion p;
  if (value.is_number()) {
    p.changeTime = value.is_number_float() ? static_cast<int64_t>(value.get<double>()) : value.get<int64_t>();
    return p;
  }
  if (!value.is_object()) return p;
  auto u = value.find("u");
  if (u != value.end() && u->is_number()) {
    p.changeTime = u->is_number_float() ? static_cast<int64_t>(u->get<double>()) : u->get<int64_t>();
  }
  p.ownerUserId = models::optString(value, "o");
  p.ownerTeamId = models::optString(value, "t");
  return p;
}

nlohmann::ordered_json PendingDeletion::toJson() const {
  nlohmann::ordered_json out;
  out["u"] = changeTime;
  if (ownerUserId) out["o"] = *ownerUserId;
  if (ownerTeamId) out["t"] = *ownerTeamId;
  return out;
}

std::map<std::string, PendingDeletion> SyncService::_loadPendingDeletions(const std::string& userId) {
  auto stored = (*SyncService::environment().preferences).getString(pendingDeletionsKey(userId));
  if (!stored || stored->empty()) return {};
  try {
    nlohmann::json decoded = models::readJsonText(*stored, 8);
    if (!decoded.is_object()) return {};
    std::map<std::string, PendingDeletion> map;
    for (auto it = decoded.begin(); it != decoded.end(); ++it) {
      map[it.key()] = PendingDeletion::fromJson(it.value());
    }
    return map;
  } catch (const std::exception& e) {
    log::raw(std::string("[sync] pending-deletions cache unreadable, ignoring: ") + e.what());
    return {};
  }
}

void SyncService::_savePendingDeletions(const std::string& userId,
                                        const std::map<std::string, PendingDeletion>& map) {
  nlohmann::ordered_json obj = nlohmann::ordered_json::object();
  for (const auto& [k, v] : map) obj[k] = v.toJson();
  storeOrThrow(pendingDeletionsKey(userId), models::writeJsonText(obj));
}

void SyncService::_writeKnownTrashIds(const std::string& userId, const std::vector<std::string>& ids) {
  storeOrThrow(knownTrashIdsKey(userId), models::writeJsonText(nlohmann::json(ids)));
}

std::vector<std::string> SyncService::_readKnownTrashIds(const std::string& userId) {
  auto stored = (*SyncService::environment().preferences).getString(knownTrashIdsKey(userId));
  nlohmann::json decoded = models::readJsonText(stored ? *stored : "[]", 8);
  if (!decoded.is_array()) throw MapReadError("known trash ids are not a list");
  std::vector<std::string> ids;
  for (const auto& e : decoded) {
    if (!e.is_string()) throw MapReadError("known trash ids hold a non-text");
    ids.push_back(e.get<std::string>());
  }
  return ids;
}

platform::Task<void> SyncService::recordPendingDeletions(std::string userId,
                                                         std::map<std::string, PendingDeletion> entries) {
  if (entries.empty()) co_return;
  auto stored = _loadPendingDeletions(userId);
  for (auto& [id, entry] : entries) stored[id] = entry;
  _savePendingDeletions(userId, stored);
}

}  // namespace tamlo
