#include "tree/tree_document_reader.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/json_text.h"
#include "tree/json_event_reader.h"

namespace tamlo {
namespace {

using Json = nlohmann::json;

// A tree level takes at most three JSON levels (node, trashBin, entry).
constexpr int kMaxJsonDepth = 3 * kMaxTreeDepth + 3;

// Every key the reader acts on. A key's slot is its bit in the seen mask.
enum Slot : uint8_t {
  // node
  sId,
  sText,
  sIsList,
  sIsDone,
  sIsFavorite,
  sThemeIndex,
  sUpdatedAt,
  sColorTop,
  sColorBottom,
  sDetails,
  sDetailsIsPrivate,
  sDueAt,
  sOwnerUserId,
  sOwnerTeamId,
  sOwnerIsExplicit,
  sCreatedBy,
  sAssigneeId,
  sBillable,
  sRecurrence,
  sChildren,
  sGlobalOrder,
  sTrashBin,
  sNotes,
  // note (sId too)
  sContent,
  sSealedAt,
  sAuthorName,
  sAuthorId,
  sIsPrivate,
  // trash entry
  sNode,
  sParentId,
  sPosition,
  sDeletedAt,
  sOther,
};
static_assert(sOther <= 32);

struct KeyName {
  std::string_view name;
  Slot slot;
};

// In the order the writer puts them, which the key search follows.
constexpr KeyName kNodeKeys[] = {
    {"id", sId},
    {"text", sText},
    {"isList", sIsList},
    {"isDone", sIsDone},
    {"isFavorite", sIsFavorite},
    {"themeIndex", sThemeIndex},
    {"customColorTop", sColorTop},
    {"customColorBottom", sColorBottom},
    {"details", sDetails},
    {"detailsIsPrivate", sDetailsIsPrivate},
    {"dueAt", sDueAt},
    {"updatedAt", sUpdatedAt},
    {"ownerUserId", sOwnerUserId},
    {"ownerTeamId", sOwnerTeamId},
    {"ownerIsExplicit", sOwnerIsExplicit},
    {"createdBy", sCreatedBy},
    {"assigneeId", sAssigneeId},
    {"billable", sBillable},
    {"recurrence", sRecurrence},
    {"children", sChildren},
    {"globalOrder", sGlobalOrder},
    {"trashBin", sTrashBin},
    {"notes", sNotes},
};
constexpr KeyName kNoteKeys[] = {
    {"id", sId},
    {"content", sContent},
    {"sealedAt", sSealedAt},
    {"authorName", sAuthorName},
    {"authorId", sAuthorId},
    {"isPrivate", sIsPrivate},
};
constexpr KeyName kTrashKeys[] = {
    {"node", sNode},
    {"parentId", sParentId},
    {"position", sPosition},
    {"deletedAt", sDeletedAt},
};

// Looks from the place after the last key found (next) round the table:
// keys come in the writer's order, so the first look mostly hits even when
// optional keys are left out.
template <size_t N>
Slot findSlot(const KeyName (&keys)[N], std::string_view key, uint8_t& next) {
  for (size_t i = 0; i < N; ++i) {
    const size_t at = (next + i) % N;
    if (keys[at].name == key) {
      next = static_cast<uint8_t>(at + 1);
      return keys[at].slot;
    }
  }
  return sOther;
}

// One scalar JSON value as the parser hands it over.
struct Scalar {
  enum class Type { null, boolean, integer, unsignedInteger, other, string } type;
  bool b = false;
  int64_t i = 0;
  uint64_t u = 0;
  std::string* s = nullptr;
};

// Builds nodes from parser events. Any event it cannot take as the map
// reader would (a wrong type, a repeated key, too deep) stops the parse.
class TreeSax {
 public:
  TodoNodePtr take() { return done_ ? std::move(root_) : nullptr; }

  bool null() { return scalar({Scalar::Type::null}); }
  bool boolean(bool v) { return scalar({Scalar::Type::boolean, v}); }
  bool number_integer(Json::number_integer_t v) { return scalar({Scalar::Type::integer, false, v}); }
  bool number_unsigned(Json::number_unsigned_t v) {
    return scalar({Scalar::Type::unsignedInteger, false, 0, v});
  }
  bool number_float(Json::number_float_t, const Json::string_t&) { return scalar({Scalar::Type::other}); }
  bool string(Json::string_t& v) { return scalar({Scalar::Type::string, false, 0, 0, &v}); }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return enter() && openObject(); }
  bool key(Json::string_t& k);
  bool end_object();
  bool start_array(std::size_t) { return enter() && openArray(); }
  bool end_array();
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class Kind : uint8_t { node, note, trashEntry, children, notes, trashBin, globalOrder, skip };
  struct Ctx {
    Kind kind;
    Slot pending = sOther;  // the slot of the key whose value comes next
    uint32_t seen = 0;
    int treeDepth = 0;         // node: its level; lists: their node's level
    TodoNode* node = nullptr;  // node: itself; otherwise the node holding the list or entry
    size_t index = 0;          // note, trashEntry: its place in the node's list
    int skipped = 0;           // skip: open containers inside
    uint8_t nextKey = 0;       // where the search for the next key begins
  };

  bool enter() { return ++jsonDepth_ <= kMaxJsonDepth; }
  bool openObject();
  bool openArray();
  bool scalar(const Scalar& v);
  bool nodeScalar(Ctx& c, const Scalar& v);
  bool noteScalar(Ctx& c, const Scalar& v);
  bool trashScalar(Ctx& c, const Scalar& v);
  bool openNode(TodoNodePtr& slot, int treeDepth);
  bool closed() const;

  std::vector<Ctx> stack_;
  TodoNodePtr root_;
  OptionalText lastOwnerUser_, lastOwnerTeam_, lastCreatedBy_, lastAssignee_;
  int jsonDepth_ = 0;
  bool done_ = false;
};

bool readString(const Scalar& v, std::string& out) {
  if (v.type != Scalar::Type::string) return false;
  out = *v.s;
  return true;
}

template <class Optional>
bool readOptString(const Scalar& v, Optional& out) {
  if (v.type == Scalar::Type::null) return true;
  if (v.type != Scalar::Type::string) return false;
  out = *v.s;
  return true;
}

// As readOptString, sharing the text of the last node that had the same one:
// owners and creators repeat across a whole tree.
bool readRepeatedText(const Scalar& v, OptionalText& out, OptionalText& last) {
  if (v.type == Scalar::Type::null) return true;
  if (v.type != Scalar::Type::string) return false;
  if (last != *v.s) last = *v.s;
  out = last;
  return true;
}

bool readBool(const Scalar& v, bool& out) {
  if (v.type == Scalar::Type::null) return true;
  if (v.type != Scalar::Type::boolean) return false;
  out = v.b;
  return true;
}

// Integers only, within 64 signed bits, as models::optInt takes them.
template <class T>
bool readInt(const Scalar& v, T& out) {
  if (v.type == Scalar::Type::null) return true;
  if (v.type == Scalar::Type::integer) {
    out = static_cast<T>(v.i);
    return true;
  }
  if (v.type == Scalar::Type::unsignedInteger &&
      v.u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    out = static_cast<T>(static_cast<int64_t>(v.u));
    return true;
  }
  return false;
}

template <class T>
bool readOptInt(const Scalar& v, std::optional<T>& out) {
  T value{};
  if (!readInt(v, value)) return false;
  if (v.type != Scalar::Type::null) out = value;
  return true;
}

bool readOptBool(const Scalar& v, std::optional<bool>& out) {
  bool value = false;
  if (!readBool(v, value)) return false;
  if (v.type != Scalar::Type::null) out = value;
  return true;
}

bool TreeSax::key(Json::string_t& k) {
  Ctx& c = stack_.back();
  Slot slot = c.kind == Kind::node   ? findSlot(kNodeKeys, k, c.nextKey)
              : c.kind == Kind::note ? findSlot(kNoteKeys, k, c.nextKey)
                                     : findSlot(kTrashKeys, k, c.nextKey);
  if (slot != sOther) {
    // A repeated key: the map reader keeps the last one; leave that to it.
    uint32_t bit = 1u << slot;
    if (c.seen & bit) return false;
    c.seen |= bit;
  }
  c.pending = slot;
  return true;
}

bool TreeSax::scalar(const Scalar& v) {
  if (stack_.empty()) return false;  // the document must be an object
  Ctx& c = stack_.back();
  switch (c.kind) {
    case Kind::node:
      return nodeScalar(c, v);
    case Kind::note:
      return noteScalar(c, v);
    case Kind::trashEntry:
      return trashScalar(c, v);
    case Kind::globalOrder:
      if (v.type != Scalar::Type::string) return false;
      c.node->globalOrder.push_back(*v.s);
      return true;
    case Kind::skip:
      return true;
    default:
      return false;  // children, notes and trash entries must be maps
  }
}

bool TreeSax::nodeScalar(Ctx& c, const Scalar& v) {
  TodoNode& n = *c.node;
  switch (c.pending) {
    case sId:
      return readString(v, n.id);
    case sText:
      return readString(v, n.text);
    case sIsList:
      return readBool(v, n.isList);
    case sIsDone:
      return readBool(v, n.isDone);
    case sIsFavorite:
      return readBool(v, n.isFavorite);
    case sThemeIndex:
      return readInt(v, n.themeIndex);
    case sUpdatedAt:
      return readInt(v, n.updatedAt);
    // Colours are ARGB; a peer that wrote the signed form gives the same bits.
    case sColorTop:
      return readOptInt(v, n.customColorTop);
    case sColorBottom:
      return readOptInt(v, n.customColorBottom);
    case sDetails:
      return readOptString(v, n.details);
    case sDetailsIsPrivate:
      return readBool(v, n.detailsIsPrivate);
    case sDueAt:
      return readOptInt(v, n.dueAt);
    case sOwnerUserId:
      return readRepeatedText(v, n.ownerUserId, lastOwnerUser_);
    case sOwnerTeamId:
      return readRepeatedText(v, n.ownerTeamId, lastOwnerTeam_);
    case sOwnerIsExplicit:
      return readBool(v, n.ownerIsExplicit);
    case sCreatedBy:
      return readRepeatedText(v, n.createdBy, lastCreatedBy_);
    case sAssigneeId:
      return readRepeatedText(v, n.assigneeId, lastAssignee_);
    case sBillable:
      return readOptBool(v, n.billable);
    case sRecurrence:
      return readOptString(v, n.recurrence);
    case sChildren:
    case sGlobalOrder:
    case sTrashBin:
    case sNotes:
      return v.type == Scalar::Type::null;
    default:
      return true;
  }
}

bool TreeSax::noteScalar(Ctx& c, const Scalar& v) {
  NoteEntry& note = c.node->notes[c.index];
  switch (c.pending) {
    case sId:
      return readString(v, note.id);
    case sContent:
      return v.type == Scalar::Type::null || readString(v, note.content);
    case sSealedAt:
      return readOptInt(v, note.sealedAt);
    case sAuthorName:
      return readOptString(v, note.authorName);
    case sAuthorId:
      return readOptString(v, note.authorId);
    case sIsPrivate:
      return readBool(v, note.isPrivate);
    default:
      return true;
  }
}

bool TreeSax::trashScalar(Ctx& c, const Scalar& v) {
  TrashedItem& item = c.node->trashBin[c.index];
  switch (c.pending) {
    case sNode:
      return false;  // must be a map
    case sParentId:
      return readString(v, item.parentId);
    case sPosition:
      return readInt(v, item.position);
    case sDeletedAt:
      return readInt(v, item.deletedAt);
    default:
      return true;
  }
}

bool TreeSax::openNode(TodoNodePtr& slot, int treeDepth) {
  if (treeDepth > kMaxTreeDepth) return false;
  slot = TodoNode::make({}, {}, false);
  stack_.push_back({.kind = Kind::node, .treeDepth = treeDepth, .node = slot.get()});
  return true;
}

bool TreeSax::openObject() {
  if (stack_.empty()) return !root_ && openNode(root_, 1);
  Ctx& c = stack_.back();
  TodoNode* n = c.node;
  int depth = c.treeDepth;
  switch (c.kind) {
    case Kind::skip:
      ++c.skipped;
      return true;
    case Kind::children:
      n->children.emplace_back();
      return openNode(n->children.back(), depth + 1);
    case Kind::notes:
      n->notes.emplace_back();
      stack_.push_back({.kind = Kind::note, .treeDepth = depth, .node = n, .index = n->notes.size() - 1});
      return true;
    case Kind::trashBin:
      n->trashBin.emplace_back();
      stack_.push_back(
          {.kind = Kind::trashEntry, .treeDepth = depth, .node = n, .index = n->trashBin.size() - 1});
      return true;
    case Kind::trashEntry:
      if (c.pending == sNode) return openNode(n->trashBin[c.index].node, depth + 1);
      break;
    case Kind::node:
    case Kind::note:
      break;
    case Kind::globalOrder:
      return false;
  }
  if (c.pending != sOther) return false;  // a map where a known key wants another type
  stack_.push_back({.kind = Kind::skip, .skipped = 1});
  return true;
}

bool TreeSax::openArray() {
  if (stack_.empty()) return false;
  Ctx& c = stack_.back();
  if (c.kind == Kind::skip) {
    ++c.skipped;
    return true;
  }
  if (c.kind != Kind::node && c.kind != Kind::note && c.kind != Kind::trashEntry) return false;
  Kind list = Kind::skip;
  if (c.kind == Kind::node) {
    if (c.pending == sChildren) list = Kind::children;
    if (c.pending == sNotes) list = Kind::notes;
    if (c.pending == sTrashBin) list = Kind::trashBin;
    if (c.pending == sGlobalOrder) list = Kind::globalOrder;
  }
  if (list == Kind::skip && c.pending != sOther) return false;
  stack_.push_back({.kind = list, .treeDepth = c.treeDepth, .node = c.node, .skipped = 1});
  return true;
}

// Whether the object just closed holds every key it must. A required key
// given as null has already stopped the parse, so seen means read.
bool TreeSax::closed() const {
  const Ctx& c = stack_.back();
  auto has = [&c](Slot s) { return (c.seen & (1u << s)) != 0; };
  switch (c.kind) {
    case Kind::node:
      return has(sId) && has(sText);
    case Kind::note:
      return has(sId);
    case Kind::trashEntry:
      return has(sNode) && has(sParentId);
    default:
      return true;
  }
}

bool TreeSax::end_object() {
  --jsonDepth_;
  Ctx& c = stack_.back();
  if (c.kind == Kind::skip) {
    if (--c.skipped == 0) stack_.pop_back();
    return true;
  }
  if (!closed()) return false;
  stack_.pop_back();
  done_ = stack_.empty();
  return true;
}

bool TreeSax::end_array() {
  --jsonDepth_;
  Ctx& c = stack_.back();
  if (c.kind != Kind::skip || --c.skipped == 0) stack_.pop_back();
  return true;
}

}  // namespace

// Our own lexer rather than nlohmann's: it reads several times faster, and
// whatever it refuses goes to the map reader, which says what is wrong.
template <class Input>
TodoNodePtr readStreaming(const Input& input) {
  json_events::Source source(input);
  TreeSax sax;
  return json_events::read(source, sax) ? sax.take() : nullptr;
}

TodoNodePtr readTreeDocumentStreaming(std::string_view text) {
  return readStreaming(text);
}

TodoNodePtr readTreeDocumentStreaming(const std::function<size_t(char*, size_t)>& pull) {
  return readStreaming(pull);
}

TodoNodePtr readTreeDocumentAsMap(std::string_view text) {
  Json doc = models::readJsonText(text, kMaxJsonDepth);
  if (!doc.is_object()) throw MapReadError("tree document must be a JSON object");
  return TodoNode::fromMap(doc);
}

}  // namespace tamlo
