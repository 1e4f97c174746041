// The task tree: TodoNode (a task or a list), its notes (NoteEntry) and the
// entries of a root's trash bin (TrashedItem), with the stored form that every
// tree document, trashed node and template tree uses.
//
// Nodes are shared by reference: children are held through TodoNodePtr so a
// screen that keeps a node stays valid when the tree around it changes.
// Every walk here is iterative, so deep trees from other devices cannot
// exhaust the stack.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/map_read.h"
#include "tree/optional_text.h"

namespace tamlo {

using models::MapReadError;

// Deepest nesting (root = level 1) that documents may hold; deeper ones are
// refused by fromMap and cut by toMap.
inline constexpr int kMaxTreeDepth = 10000;

class TodoNode;
using TodoNodePtr = std::shared_ptr<TodoNode>;

struct NoteEntry {
  std::string id{};
  std::string content{};              // Delta JSON text; "" for an empty note
  std::optional<int64_t> sealedAt{};  // none: the open draft
  std::optional<std::string> authorName{};
  std::optional<std::string> authorId{};
  bool isPrivate = false;

  bool isDraft() const { return !sealedAt.has_value(); }

  nlohmann::ordered_json toMap() const;
  static NoteEntry fromMap(const nlohmann::json& map);
  static NoteEntry fromMap(const nlohmann::ordered_json& map);

  friend bool operator==(const NoteEntry&, const NoteEntry&) = default;
};

struct TrashedItem {
  TodoNodePtr node{};      // the removed node with its whole subtree
  std::string parentId{};  // "root" for a top-level node
  int64_t position = 0;
  int64_t deletedAt = 0;

  nlohmann::ordered_json toMap() const;
  static TrashedItem fromMap(const nlohmann::json& map);
  static TrashedItem fromMap(const nlohmann::ordered_json& map);

  // Compares the nodes' contents, not their addresses.
  friend bool operator==(const TrashedItem& a, const TrashedItem& b);
};

// Every field of a node besides id, text and isList, at its default. Lets a
// node be made with designated initializers:
//   TodoNode("a", "Buy milk", false, {.isDone = true, .dueAt = ms})
struct TodoNodeFields {
  bool isDone = false;
  bool isFavorite = false;
  int64_t themeIndex = 0;
  int64_t updatedAt = 0;  // 0: none
  std::optional<uint32_t> customColorTop{};
  std::optional<uint32_t> customColorBottom{};
  OptionalText details{};
  bool detailsIsPrivate = false;
  std::optional<int64_t> dueAt{};
  OptionalText ownerUserId{};
  OptionalText ownerTeamId{};
  bool ownerIsExplicit = false;
  OptionalText createdBy{};
  OptionalText assigneeId{};
  std::optional<bool> billable{};  // none: inherited
  OptionalText recurrence{};
  std::vector<TodoNodePtr> children{};
  std::vector<std::string> globalOrder{};  // root only
  std::vector<TrashedItem> trashBin{};     // root only, newest first
  std::vector<NoteEntry> notes{};          // draft first, then sealed, newest first
};

class TodoNode : public TodoNodeFields {
 public:
  std::string id;
  std::string text;
  bool isList = false;

  TodoNode(std::string id, std::string text, bool isList, TodoNodeFields fields = {});
  ~TodoNode();
  TodoNode(const TodoNode&) = delete;
  TodoNode& operator=(const TodoNode&) = delete;
  TodoNode(TodoNode&&) = default;
  TodoNode& operator=(TodoNode&&) = default;

  static TodoNodePtr make(std::string id, std::string text, bool isList, TodoNodeFields fields = {});

  // A random version 4 UUID in lower-case hex.
  static std::string newId();

  nlohmann::ordered_json toMap() const;
  // Throws MapReadError on a missing required key, a value of another type
  // or nesting deeper than kMaxTreeDepth; nothing partial is returned.
  static TodoNodePtr fromMap(const nlohmann::json& map);
  static TodoNodePtr fromMap(const nlohmann::ordered_json& map);

  // A copy of the subtree with fresh ids, for inserting a template.
  static TodoNodePtr deepCopy(const TodoNode& node);
  // An exact copy of the subtree, ids and all (snapshots, tests).
  TodoNodePtr clone() const;

  // Stamps this node and every descendant (iteratively, to the depth bound):
  // a subtree that comes back, as from the trash, counts as changed now.
  void stampUpdatedAt(int64_t ms);
  // Gives this node the team (none: personal) and spreads it, not explicit,
  // down to every descendant reached without crossing an explicit owner.
  void applyOwner(const std::optional<std::string>& teamId, bool isExplicit = true);
  bool hasNoteContent() const;

  // Deep, iterative comparison of every field.
  friend bool operator==(const TodoNode& a, const TodoNode& b);
};

// The JSON text of node.toMap(); iterative, so any depth is written safely.
std::string encodeTreeDocument(const TodoNode& node);
// The same into out, reusing its memory: a caller that saves often keeps one
// buffer and spares the allocator a fresh multi-megabyte block per save.
void encodeTreeDocument(const TodoNode& node, std::string& out);
// Parses a stored document (it must be a JSON object) with its nesting
// bounded and reads it with TodoNode::fromMap. Throws MapReadError.
TodoNodePtr decodeTreeDocument(std::string_view text);

// The empty root of a user's tree: id "root", a list titled "tamlo".
TodoNodePtr makeEmptyRoot();

}  // namespace tamlo
