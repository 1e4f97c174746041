#include "tree/todo_node.h"

#include <sys/random.h>

#include <openssl/rand.h>

#include <algorithm>
#include <charconv>
#include <concepts>
#include <limits>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "platform/json_text.h"
#include "platform/log.h"
#include "tree/todo_tree_ops.h"
#include "tree/tree_document_reader.h"
#include "tree/tree_text_encoder.h"

namespace tamlo {
namespace {

using models::findValue;
using models::optBool;
using models::optInt;
using models::optString;
using models::requireString;
using OJson = nlohmann::ordered_json;
using ObjectSlots = std::vector<std::pair<const std::string, OJson>>;

// Every field of a node except its children and trash bin, as one tuple, so
// copying and comparing cannot miss a field.
template <class N>
auto valueFields(N& n) {
  // The tuple holds references, so assigning one tuple to another copies every field and !=
  // compares them field by field. A field left out of this list is silently skipped by clone,
  // operator== and appendNodeContentBytes.
  return std::tie(n.id, n.text, n.isList, n.isDone, n.isFavorite, n.themeIndex, n.updatedAt, n.customColorTop,
                  n.customColorBottom, n.details, n.detailsIsPrivate, n.dueAt, n.ownerUserId, n.ownerTeamId,
                  n.ownerIsExplicit, n.createdBy, n.assigneeId, n.billable, n.recurrence, n.globalOrder,
                  n.notes);
}

// Appends without ordered_map's key search: every key here is written once.
template <class V>
void put(ObjectSlots& slots, const char* key, V&& value) {
  // emplace_back skips ordered_map's duplicate-key check, so a key written twice would give two
  // entries in the object.
  slots.emplace_back(key, OJson(std::forward<V>(value)));
}

ObjectSlots& slotsOf(OJson& object) {
  // ordered_map is built on a vector of key/value pairs, so this cast exposes reserve and
  // emplace_back on the object's slots.
  return static_cast<ObjectSlots&>(object.get_ref<OJson::object_t&>());
}

OJson reservedObject(size_t keys) {
  OJson object = OJson::object();
  // Reserving up front lets callers hold references to slots while more keys are added, because
  // the vector never grows past this room.
  slotsOf(object).reserve(keys);
  return object;
}

OJson reservedArray(size_t items) {
  OJson array = OJson::array();
  array.get_ref<OJson::array_t&>().reserve(items);
  return array;
}

void logDepthCut() {
  log::line("tree", "tree nested deeper than " + std::to_string(kMaxTreeDepth) +
                        " levels; the deeper levels are left out of the document");
}

// Adds values to an ordered_json object whose room was reserved.
struct MapSink {
  ObjectSlots& slots;
  template <class V>
  void put(const char* key, V&& value) {
    slots.emplace_back(key, OJson(std::forward<V>(value)));
  }
};

// Writes `,"key":value` pairs straight into a document's text.
struct TextSink {
  std::string& out;
  bool first = true;
  void key(const char* k) {
    // appendTrashTail starts with first set to false, because its keys follow a `"node":{…}` pair
    // and each one needs a leading comma.
    if (!first) out.push_back(',');
    first = false;
    out.push_back('"');
    // Keys are fixed literals that need no escaping; only the values go through appendJsonString.
    out.append(k);
    out.append("\":");
  }
  void put(const char* k, const std::string& v) {
    key(k);
    models::appendJsonString(out, v);
  }
  void put(const char* k, bool v) {
    key(k);
    out.append(v ? "true" : "false");
  }
  // put(bool) is an exact non-template match, so it wins over this template for bools. A 24-byte
  // buffer holds any 64-bit value, which takes at most 20 characters with its sign.
  void put(const char* k, std::integral auto v) {
    key(k);
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
  }
};

size_t headKeyCount(const TodoNode& n) {
  // Six keys are always written; each optional adds one on the same condition writeNodeHead tests.
  // For example, a node with only details and dueAt set gives 8. Every condition here must stay in
  // step with writeNodeHead, or the reserve falls short.
  return 6 + (n.customColorTop ? 1 : 0) + (n.customColorBottom ? 1 : 0) + (n.details ? 1 : 0) +
         (n.detailsIsPrivate ? 1 : 0) + (n.dueAt ? 1 : 0) + (n.updatedAt > 0 ? 1 : 0) +
         (n.ownerUserId ? 1 : 0) + (n.ownerTeamId ? 1 : 0) + (n.ownerIsExplicit ? 1 : 0) +
         (n.createdBy ? 1 : 0) + (n.assigneeId ? 1 : 0) + (n.billable ? 1 : 0) + (n.recurrence ? 1 : 0);
}

// The node's own keys, up to "children", in stored order and only where they
// carry something. The one place that decides which keys a node writes.
template <class Sink>
void writeNodeHead(const TodoNode& n, Sink& s) {
  s.put("id", n.id);
  s.put("text", n.text);
  s.put("isList", n.isList);
  s.put("isDone", n.isDone);
  s.put("isFavorite", n.isFavorite);
  s.put("themeIndex", n.themeIndex);
  if (n.customColorTop) s.put("customColorTop", *n.customColorTop);
  if (n.customColorBottom) s.put("customColorBottom", *n.customColorBottom);
  if (n.details) s.put("details", *n.details);
  // This key is written only when true, and the reader defaults it to false, so a round trip keeps
  // the value.
  if (n.detailsIsPrivate) s.put("detailsIsPrivate", true);
  if (n.dueAt) s.put("dueAt", *n.dueAt);
  // A zero timestamp is left out, and the reader turns a missing one back into 0.
  if (n.updatedAt > 0) s.put("updatedAt", n.updatedAt);
  if (n.ownerUserId) s.put("ownerUserId", *n.ownerUserId);
  if (n.ownerTeamId) s.put("ownerTeamId", *n.ownerTeamId);
  if (n.ownerIsExplicit) s.put("ownerIsExplicit", true);
  if (n.createdBy) s.put("createdBy", *n.createdBy);
  if (n.assigneeId) s.put("assigneeId", *n.assigneeId);
  if (n.billable) s.put("billable", *n.billable);
  if (n.recurrence) s.put("recurrence", *n.recurrence);
}

template <class Sink>
void writeNoteFields(const NoteEntry& note, Sink& s) {
  // Both NoteEntry::toMap and appendNodeClosing use this, so notes have the same keys in a map and
  // in text. Six keys at most.
  s.put("id", note.id);
  s.put("content", note.content);
  if (note.sealedAt) s.put("sealedAt", *note.sealedAt);
  if (note.authorName) s.put("authorName", *note.authorName);
  if (note.authorId) s.put("authorId", *note.authorId);
  if (note.isPrivate) s.put("isPrivate", true);
}

// Opens the node's object in target with room for every key it will hold.
ObjectSlots& openNodeMap(const TodoNode& n, OJson& target) {
  // The extra 4 slots are for children, globalOrder, trashBin and notes, which nodeToMap appends
  // after the head.
  target = reservedObject(headKeyCount(n) + 4);
  ObjectSlots& s = slotsOf(target);
  MapSink sink{s};
  writeNodeHead(n, sink);
  return s;
}

struct WriteFrame {
  const TodoNode* node;
  OJson* target;
  int depth;
};

// Each frame's target is an empty slot already placed in its parent's array, and it is filled when
// the frame is popped, so output order follows the tree even though the stack pops in reverse.
// topDepth is the top's level: nodes at kMaxTreeDepth get empty arrays.
OJson nodeToMap(const TodoNode& top, int topDepth) {
  OJson result;
  std::vector<WriteFrame> stack{{&top, &result, topDepth}};
  bool cut = false;
  while (!stack.empty()) {
    WriteFrame f = stack.back();
    stack.pop_back();
    const TodoNode& n = *f.node;
    ObjectSlots& s = openNodeMap(n, *f.target);
    bool descend = f.depth < kMaxTreeDepth;
    // The cut is flagged only when something is actually dropped, so a leaf at the limit logs
    // nothing.
    if (!descend && (!n.children.empty() || !n.trashBin.empty())) cut = true;

    // The arrays are sized before any element goes in, so the slots the stack
    // points at never move.
    s.emplace_back("children", reservedArray(descend ? n.children.size() : 0));
    // This reference stays valid through the emplace_backs below, because openNodeMap reserved
    // room for them.
    OJson& children = s.back().second;
    if (descend) {
      for (const auto& c : n.children) {
        // Null children are skipped, so the written array can be shorter than n.children.
        if (!c) continue;
        children.get_ref<OJson::array_t&>().emplace_back();
        stack.push_back({c.get(), &children.back(), f.depth + 1});
      }
    }
    s.emplace_back("globalOrder", OJson(n.globalOrder));
    s.emplace_back("trashBin", reservedArray(descend ? n.trashBin.size() : 0));
    OJson& trash = s.back().second;
    if (descend) {
      for (const auto& t : n.trashBin) {
        if (!t.node) continue;
        // Room for four keys. The "node" slot stays null until its frame is popped and filled.
        OJson item = reservedObject(4);
        ObjectSlots& is = slotsOf(item);
        is.emplace_back("node", OJson());
        put(is, "parentId", t.parentId);
        put(is, "position", t.position);
        put(is, "deletedAt", t.deletedAt);
        trash.get_ref<OJson::array_t&>().push_back(std::move(item));
        // This pointer refers to the first slot of the last trash item. Because the trash array
        // was reserved in full, the items added after it never move it.
        stack.push_back({t.node.get(), &slotsOf(trash.back())[0].second, f.depth + 1});
      }
    }
    // The notes key is left out when there are no notes, as appendNodeClosing also does.
    if (!n.notes.empty()) {
      OJson notes = reservedArray(n.notes.size());
      for (const auto& note : n.notes) notes.get_ref<OJson::array_t&>().push_back(note.toMap());
      s.emplace_back("notes", std::move(notes));
    }
  }
  if (cut) logDepthCut();
  return result;
}

// ---- reading ----

template <class J>
TodoNodePtr readNodeFields(const J& m) {
  // Missing optional keys take the same defaults that writeNodeHead leaves out (false, 0, none),
  // so reading back written text gives equal value fields. Children, trash and notes come later
  // from readSubtrees.
  models::requireMap(m, "a node");
  auto node =
      TodoNode::make(requireString(m, "id"), requireString(m, "text"), optBool(m, "isList").value_or(false));
  TodoNode& n = *node;
  n.isDone = optBool(m, "isDone").value_or(false);
  n.isFavorite = optBool(m, "isFavorite").value_or(false);
  n.themeIndex = optInt(m, "themeIndex").value_or(0);
  n.updatedAt = optInt(m, "updatedAt").value_or(0);
  // Colours are ARGB; a peer that wrote the signed form gives the same bits.
  if (auto c = optInt(m, "customColorTop")) n.customColorTop = static_cast<uint32_t>(*c);
  // For example, a stored -16777216 becomes 0xFF000000.
  if (auto c = optInt(m, "customColorBottom")) n.customColorBottom = static_cast<uint32_t>(*c);
  n.details = optString(m, "details");
  n.detailsIsPrivate = optBool(m, "detailsIsPrivate").value_or(false);
  n.dueAt = optInt(m, "dueAt");
  n.ownerUserId = optString(m, "ownerUserId");
  n.ownerTeamId = optString(m, "ownerTeamId");
  n.ownerIsExplicit = optBool(m, "ownerIsExplicit").value_or(false);
  n.createdBy = optString(m, "createdBy");
  n.assigneeId = optString(m, "assigneeId");
  n.billable = optBool(m, "billable");
  n.recurrence = optString(m, "recurrence");
  // Without the key, globalOrder keeps whatever make gave it.
  if (auto order = models::optStringList(m, "globalOrder")) n.globalOrder = std::move(*order);
  return node;
}

template <class J>
const J* optList(const J& m, std::string_view key) {
  // A missing key gives null, so there is nothing to read; a present key that is not an array
  // throws.
  const J* v = findValue(m, key);
  if (v && !v->is_array()) models::throwWrongType(key, "a list");
  return v;
}

template <class J>
NoteEntry readNote(const J& m) {
  models::requireMap(m, "a note");
  NoteEntry note;
  note.id = requireString(m, "id");
  // A note without content reads as an empty string rather than failing.
  note.content = optString(m, "content").value_or("");
  note.sealedAt = optInt(m, "sealedAt");
  note.authorName = optString(m, "authorName");
  note.authorId = optString(m, "authorId");
  note.isPrivate = optBool(m, "isPrivate").value_or(false);
  return note;
}

template <class J>
struct ReadFrame {
  const J* map;
  TodoNode* node;
  int depth;
};

template <class J>
void pushDeeper(std::vector<ReadFrame<J>>& stack, const J& map, TodoNode* node, int depth) {
  // The root is depth 1, so a child of a node at kMaxTreeDepth throws here. Unlike the writers,
  // which drop what lies deeper, reading refuses the whole document.
  if (depth > kMaxTreeDepth) {
    throw MapReadError("tree nested deeper than " + std::to_string(kMaxTreeDepth) + " levels");
  }
  stack.push_back({&map, node, depth});
}

template <class J>
TrashedItem readTrashHead(const J& m, std::vector<ReadFrame<J>>& stack, int depth) {
  models::requireMap(m, "a trash entry");
  const J* nodeMap = findValue(m, "node");
  // Both the key's absence and a non-object value are errors; a null "node" is not accepted.
  if (!nodeMap) models::throwMissingKey("node");
  if (!nodeMap->is_object()) models::throwWrongType("node", "a map");
  TrashedItem item;
  item.node = readNodeFields(*nodeMap);
  item.parentId = requireString(m, "parentId");
  item.position = optInt(m, "position").value_or(0);
  item.deletedAt = optInt(m, "deletedAt").value_or(0);
  // The trash node counts one level deeper than its owner, exactly like a child.
  pushDeeper(stack, *nodeMap, item.node.get(), depth);
  return item;
}

// Reads the lists of every node on the stack, adding the nodes they hold.
template <class J>
void readSubtrees(std::vector<ReadFrame<J>>& stack) {
  while (!stack.empty()) {
    // Copied by value before the pop, because pushDeeper adds to this same stack. The frame also
    // holds the node's address rather than a vector slot, so push_back on the node's vectors does
    // not invalidate it.
    ReadFrame<J> f = stack.back();
    stack.pop_back();
    const J& m = *f.map;
    if (const J* children = optList(m, "children")) {
      f.node->children.reserve(children->size());
      for (const auto& c : *children) {
        f.node->children.push_back(readNodeFields(c));
        pushDeeper(stack, c, f.node->children.back().get(), f.depth + 1);
      }
    }
    if (const J* trash = optList(m, "trashBin")) {
      f.node->trashBin.reserve(trash->size());
      // readTrashHead pushes the trash node's own frame, so its subtree is read later by this same
      // loop.
      for (const auto& t : *trash) f.node->trashBin.push_back(readTrashHead(t, stack, f.depth + 1));
    }
    if (const J* notes = optList(m, "notes")) {
      f.node->notes.reserve(notes->size());
      for (const auto& n : *notes) f.node->notes.push_back(readNote(n));
    }
  }
}

template <class J>
TodoNodePtr readTree(const J& m) {
  TodoNodePtr root = readNodeFields(m);
  std::vector<ReadFrame<J>> stack{{&m, root.get(), 1}};
  readSubtrees(stack);
  return root;
}

template <class J>
TrashedItem readTrashItem(const J& m) {
  std::vector<ReadFrame<J>> stack;
  // A standalone trash entry's node counts as depth 1 for the limit.
  TrashedItem item = readTrashHead(m, stack, 1);
  readSubtrees(stack);
  return item;
}

// Copies a subtree without recursion. fresh: new ids and only the fields a
// copied template keeps; otherwise an exact copy.
TodoNodePtr copySubtree(const TodoNode& top, bool fresh) {
  auto copyOne = [fresh](const TodoNode& src) {
    if (!fresh) {
      auto dst = TodoNode::make(src.id, src.text, src.isList);
      valueFields(*dst) = valueFields(src);
      return dst;
    }
    return TodoNode::make(TodoNode::newId(), src.text, src.isList,
                          {.isFavorite = src.isFavorite,
                           .themeIndex = src.themeIndex,
                           .customColorTop = src.customColorTop,
                           .customColorBottom = src.customColorBottom,
                           .billable = src.billable});
  };
  TodoNodePtr result = copyOne(top);
  struct Frame {
    const TodoNode* src;
    TodoNode* dst;
    int depth;
  };
  std::vector<Frame> stack{{&top, result.get(), 1}};
  bool cut = false;
  while (!stack.empty()) {
    Frame f = stack.back();
    stack.pop_back();
    // Depth starts at 1, so nodes at kMaxTreeDepth are copied without their children, and a cut is
    // logged only if they had any.
    if (f.depth >= kMaxTreeDepth) {
      cut = cut || !f.src->children.empty();
      continue;
    }
    f.dst->children.reserve(f.src->children.size());
    for (const auto& c : f.src->children) {
      if (!c) continue;
      f.dst->children.push_back(copyOne(*c));
      stack.push_back({c.get(), f.dst->children.back().get(), f.depth + 1});
    }
    // Fresh copies have no trash bins at all, at any level.
    if (fresh) continue;
    for (const auto& t : f.src->trashBin) {
      if (!t.node) continue;
      // parentId, position and deletedAt are copied unchanged. The frame points at the new node on
      // the heap, so later push_backs leave it valid.
      f.dst->trashBin.push_back({copyOne(*t.node), t.parentId, t.position, t.deletedAt});
      stack.push_back({t.node.get(), f.dst->trashBin.back().node.get(), f.depth + 1});
    }
  }
  if (cut) logDepthCut();
  return result;
}

// Children and trash entries are matched by index, so the same nodes in a different order are
// unequal.
bool sameSubtree(const TodoNode& a, const TodoNode& b) {
  std::vector<std::pair<const TodoNode*, const TodoNode*>> stack{{&a, &b}};
  size_t guard = 0;
  while (!stack.empty()) {
    auto [x, y] = stack.back();
    stack.pop_back();
    // Pointer-equal pairs, including two nulls, count as equal without walking the shared subtree.
    if (x == y) continue;
    if (!x || !y) return false;
    if (valueFields(*x) != valueFields(*y)) return false;
    if (x->children.size() != y->children.size() || x->trashBin.size() != y->trashBin.size()) return false;
    for (size_t i = 0; i < x->children.size(); ++i)
      stack.push_back({x->children[i].get(), y->children[i].get()});
    for (size_t i = 0; i < x->trashBin.size(); ++i) {
      const TrashedItem& s = x->trashBin[i];
      const TrashedItem& t = y->trashBin[i];
      if (s.parentId != t.parentId || s.position != t.position || s.deletedAt != t.deletedAt) return false;
      stack.push_back({s.node.get(), t.node.get()});
    }
    // Two cyclic structures would compare forever; nothing legitimate is this long.
    if (++guard > 100'000'000) return false;
  }
  return true;
}

}  // namespace

// ---- document text ----

void appendNodeOpening(const TodoNode& n, std::string& out) {
  // A node's text comes out in four pieces: this opening, then each child, then appendNodeMiddle,
  // then each trash entry followed by appendTrashTail, and finally appendNodeClosing. For a node
  // with one leaf child and no trash, that gives
  // `{…,"children":[{…}],"globalOrder":[…],"trashBin":[]}`.
  out.push_back('{');
  TextSink sink{out};
  writeNodeHead(n, sink);
  out.append(",\"children\":[");
}

void appendNodeMiddle(const TodoNode& n, std::string& out) {
  // Sized once: the root's order is megabytes at a large tree, and growing
  // by doubling would hold one and a half copies at its end.
  size_t bytes = 32;
  // The 32 covers the two fixed separators (17 + 14 = 31 characters). Each id adds two quotes and
  // a comma; escaped characters can still push the total past this estimate.
  for (const std::string& id : n.globalOrder) bytes += id.size() + 3;
  out.reserve(out.size() + bytes);
  out.append("],\"globalOrder\":[");
  for (size_t k = 0; k < n.globalOrder.size(); ++k) {
    if (k) out.push_back(',');
    models::appendJsonString(out, n.globalOrder[k]);
  }
  out.append("],\"trashBin\":[");
}

void appendTrashTail(const std::string& parentId, int64_t position, int64_t deletedAt, std::string& out) {
  // This produces `,"parentId":…,"position":…,"deletedAt":…}` after the entry's node, closing the
  // `{"node":` object that step opened.
  TextSink sink{out, false};
  sink.put("parentId", parentId);
  sink.put("position", position);
  sink.put("deletedAt", deletedAt);
  out.push_back('}');
}

void appendNodeClosing(const TodoNode& n, std::string& out) {
  // This closes the trashBin array. Notes, when present, come last, matching nodeToMap's key
  // order.
  out.push_back(']');
  if (!n.notes.empty()) {
    out.append(",\"notes\":[");
    for (size_t k = 0; k < n.notes.size(); ++k) {
      if (k) out.push_back(',');
      out.push_back('{');
      TextSink sink{out};
      writeNoteFields(n.notes[k], sink);
      out.push_back('}');
    }
    out.push_back(']');
  }
  out.push_back('}');
}

namespace {

// Fixed-width numbers and length-prefixed texts: no two different field
// values give the same bytes.
struct ContentBytes {
  std::string& out;
  // Eight bytes in the machine's byte order. The length prefixes keep, for example, texts "ab","c"
  // apart from "a","bc", since their lengths are 2,1 versus 1,2.
  void add(uint64_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }
  void add(int64_t v) { add(static_cast<uint64_t>(v)); }
  void add(uint32_t v) { add(static_cast<uint64_t>(v)); }
  void add(bool v) { out.push_back(v ? '\1' : '\0'); }
  void add(const std::string& v) {
    add(static_cast<uint64_t>(v.size()));
    out.append(v);
  }
  template <class T>
  void add(const std::optional<T>& v) {
    add(v.has_value());
    if (v) add(*v);
  }
  // Same layout as std::optional: a presence byte, then the value only when present.
  void add(const OptionalText& v) {
    add(v.has_value());
    if (v) add(*v);
  }
  template <class T>
  void add(const std::vector<T>& items) {
    add(static_cast<uint64_t>(items.size()));
    for (const T& item : items) add(item);
  }
  void add(const NoteEntry& n) {
    add(n.id);
    add(n.content);
    add(n.sealedAt);
    add(n.authorName);
    add(n.authorId);
    add(n.isPrivate);
  }
};

}  // namespace

void appendNodeContentBytes(const TodoNode& n, std::string& out) {
  ContentBytes bytes{out};
  // The fold adds each valueFields member in tuple order. Children and trash bins are not
  // included, so these are the bytes of one node, not its subtree.
  std::apply([&bytes](const auto&... field) { (bytes.add(field), ...); }, valueFields(n));
}

// The document text of a subtree, written straight from the nodes (the save
// of every edit goes through here, so it skips building a JSON value first).
// Gives exactly the text of writeJsonText(nodeToMap(top)). Frames own their
// nodes and copy a trash entry's tail when they open it, so a tree changed
// between two steps is never read after it was freed.
struct TreeTextEncoder::Frame {
  // children: writing the child list. trash: between trash entries. trashTail: a trash entry's
  // node has closed and its parentId, position and deletedAt are still to be written.
  enum class Stage { children, trash, trashTail };
  TodoNodePtr owned;  // null only for the top of a caller-owned tree
  const TodoNode* node;
  Stage stage;
  size_t next;
  bool descend;
  std::string tailParentId{};  // the open trash entry's tail
  int64_t tailPosition = 0, tailDeletedAt = 0;
};

TreeTextEncoder::TreeTextEncoder() = default;
TreeTextEncoder::~TreeTextEncoder() = default;

void TreeTextEncoder::start(TodoNodePtr root, std::string& out) {
  const TodoNode& top = *root;
  // The encoder keeps a share of root, so the caller may drop or replace the tree between steps.
  begin(std::move(root), top, out);
}

void TreeTextEncoder::begin(TodoNodePtr owned, const TodoNode& top, std::string& out) {
  // Saves repeat with documents of about the same size: growing the text
  // step by step costs more than the writing itself.
  out.clear();
  // For example, a previous document of 80000 bytes reserves 90000; the first document reserves
  // 4096.
  out.reserve(std::max<size_t>(4096, lastSize_ + lastSize_ / 8));
  beginAt(std::move(owned), top, out);
}

// beginAt does not clear out, which is what lets appendWhole add a subtree after text already
// there.
void TreeTextEncoder::beginAt(TodoNodePtr owned, const TodoNode& top, std::string& out) {
  out_ = &out;
  cut_ = false;
  stack_.clear();
  open(std::move(owned), top);
}

void TreeTextEncoder::open(TodoNodePtr owned, const TodoNode& n) {
  appendNodeOpening(n, *out_);
  // Before the push, the stack holds one frame per ancestor. A node at depth d (the top is 1)
  // therefore descends only while d < kMaxTreeDepth, the same limit nodeToMap uses.
  bool descend = stack_.size() + 1 < static_cast<size_t>(kMaxTreeDepth);
  if (!descend && (!n.children.empty() || !n.trashBin.empty())) cut_ = true;
  stack_.push_back({std::move(owned), &n, Frame::Stage::children, 0, descend});
}

// Runs until the document is finished (true) or until it is about to open one more node than the
// budget allows (false, resumable). For example, with a budget of 1 and a root with two leaf
// children, the first call writes the first child and returns false before the second.
bool TreeTextEncoder::step(size_t nodeBudget) {
  std::string& out = *out_;
  // A step always gets somewhere: a budget of 0 would never finish.
  const size_t budget = std::max<size_t>(1, nodeBudget);
  size_t opened = 0;
  auto nextChild = [](const Frame& f, size_t from) {
    const auto& c = f.node->children;
    while (from < c.size() && !c[from]) ++from;
    return from;
  };
  auto nextTrash = [](const Frame& f, size_t from) {
    const auto& t = f.node->trashBin;
    while (from < t.size() && !t[from].node) ++from;
    return from;
  };
  while (!stack_.empty()) {
    // This is a reference into stack_, and open pushes onto stack_, which can reallocate it. Each
    // branch that calls open therefore continues at once.
    Frame& f = stack_.back();
    const TodoNode& n = *f.node;
    if (f.stage == Frame::Stage::children) {
      size_t i = f.descend ? nextChild(f, f.next) : n.children.size();
      if (i < n.children.size()) {
        if (opened++ >= budget) return false;
        // f.next stays 0 until an entry is written, so skipped null entries never cause a leading
        // comma.
        if (f.next > 0) out.push_back(',');
        f.next = i + 1;
        // The shared_ptr is copied so that the child's frame owns the node while it is written.
        TodoNodePtr child = n.children[i];
        open(child, *child);  // f is not used after this
        continue;
      }
      // A frame that does not descend skips straight here, so its children and trash arrays come
      // out empty.
      appendNodeMiddle(n, out);
      f.stage = Frame::Stage::trash;
      f.next = 0;
      continue;
    }
    if (f.stage == Frame::Stage::trashTail) {
      appendTrashTail(f.tailParentId, f.tailPosition, f.tailDeletedAt, out);
      f.stage = Frame::Stage::trash;
      continue;
    }
    size_t i = f.descend ? nextTrash(f, f.next) : n.trashBin.size();
    if (i < n.trashBin.size()) {
      if (opened++ >= budget) return false;
      if (f.next > 0) out.push_back(',');
      f.next = i + 1;
      f.stage = Frame::Stage::trashTail;
      const TrashedItem& item = n.trashBin[i];
      // The tail is copied now and written from the frame later, so it survives changes to the
      // trash bin between steps.
      f.tailParentId = item.parentId;
      f.tailPosition = item.position;
      f.tailDeletedAt = item.deletedAt;
      out.append("{\"node\":");
      TodoNodePtr node = item.node;
      open(node, *node);
      continue;
    }
    // Popping the frame releases its share of the node.
    appendNodeClosing(n, out);
    stack_.pop_back();
  }
  // The cut is logged once per finished document, however many steps it took.
  if (cut_) logDepthCut();
  cut_ = false;
  // The next begin reserves from this size.
  lastSize_ = out.size();
  return true;
}

bool TreeTextEncoder::done() const {
  return stack_.empty();
}

void TreeTextEncoder::encodeWhole(const TodoNode& top, std::string& out) {
  // No share is taken, so top must outlive this call. The call finishes in one step because the
  // budget has no practical limit.
  begin(nullptr, top, out);
  step(std::numeric_limits<size_t>::max());
}

void TreeTextEncoder::appendWhole(const TodoNode& top, std::string& out) {
  // The size is saved here and restored below.
  const size_t last = lastSize_;
  beginAt(nullptr, top, out);
  step(std::numeric_limits<size_t>::max());
  lastSize_ = last;  // a part says nothing of the next document's size
}

// ---- NoteEntry ----

nlohmann::ordered_json NoteEntry::toMap() const {
  // Six is the most keys a note can write.
  OJson m = reservedObject(6);
  MapSink sink{slotsOf(m)};
  writeNoteFields(*this, sink);
  return m;
}

NoteEntry NoteEntry::fromMap(const nlohmann::json& map) {
  return readNote(map);
}
NoteEntry NoteEntry::fromMap(const nlohmann::ordered_json& map) {
  return readNote(map);
}

// ---- TrashedItem ----

nlohmann::ordered_json TrashedItem::toMap() const {
  OJson m = reservedObject(4);
  ObjectSlots& s = slotsOf(m);
  // A node-less entry writes "node": null.
  s.emplace_back("node", node ? nodeToMap(*node, 1) : OJson());
  put(s, "parentId", parentId);
  put(s, "position", position);
  put(s, "deletedAt", deletedAt);
  return m;
}

TrashedItem TrashedItem::fromMap(const nlohmann::json& map) {
  return readTrashItem(map);
}
TrashedItem TrashedItem::fromMap(const nlohmann::ordered_json& map) {
  return readTrashItem(map);
}

bool operator==(const TrashedItem& a, const TrashedItem& b) {
  if (a.parentId != b.parentId || a.position != b.position || a.deletedAt != b.deletedAt) return false;
  // Two null nodes are equal; one null and one present are not.
  if (!a.node || !b.node) return a.node == b.node;
  return sameSubtree(*a.node, *b.node);
}

// ---- TodoNode ----

TodoNode::TodoNode(std::string id, std::string text, bool isList, TodoNodeFields fields)
    : TodoNodeFields(std::move(fields)), id(std::move(id)), text(std::move(text)), isList(isList) {}

// Destroying a deep chain through shared_ptr would recurse one frame per level. Instead, subtrees
// are moved into pending, and each node released there reaches its own destructor with empty
// lists, so it returns at the first line.
TodoNode::~TodoNode() {
  if (children.empty() && trashBin.empty()) return;
  // Tear down without recursion: a node whose last owner is this tree hands
  // its own subtree to the list before it goes.
  std::vector<TodoNodePtr> pending;
  auto release = [&pending](TodoNode& n) {
    for (auto& c : n.children) {
      if (c) pending.push_back(std::move(c));
    }
    n.children.clear();
    for (auto& t : n.trashBin) {
      if (t.node) pending.push_back(std::move(t.node));
    }
    n.trashBin.clear();
  };
  release(*this);
  while (!pending.empty()) {
    TodoNodePtr p = std::move(pending.back());
    pending.pop_back();
    // A node still owned elsewhere keeps its subtree; dropping p only gives up this tree's share.
    if (p.use_count() == 1) release(*p);
  }
}

TodoNodePtr TodoNode::make(std::string id, std::string text, bool isList, TodoNodeFields fields) {
  return std::make_shared<TodoNode>(std::move(id), std::move(text), isList, std::move(fields));
}

// Formats 16 random bytes as a version-4 UUID: 36 characters in 8-4-4-4-12 hex groups.
std::string TodoNode::newId() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    // OpenSSL without entropy: the kernel's source is just as good.
    if (getrandom(b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) {
      throw std::runtime_error("no secure random source for a new id");
    }
  }
  // These set the version nibble to 4 and the top variant bits to 10.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // The dashes go before bytes 4, 6, 8 and 10, giving the 8-4-4-4-12 grouping.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0xF]);
  }
  return out;
}

nlohmann::ordered_json TodoNode::toMap() const {
  return nodeToMap(*this, 1);
}

TodoNodePtr TodoNode::fromMap(const nlohmann::json& map) {
  return readTree(map);
}
TodoNodePtr TodoNode::fromMap(const nlohmann::ordered_json& map) {
  return readTree(map);
}

TodoNodePtr TodoNode::deepCopy(const TodoNode& node) {
  // deepCopy makes a fresh copy (new ids, no trash); clone makes an exact one.
  return copySubtree(node, true);
}
TodoNodePtr TodoNode::clone() const {
  return copySubtree(*this, false);
}

// Stamps this node and its children down to kMaxTreeDepth. Trash bins are not stamped.
void TodoNode::stampUpdatedAt(int64_t ms) {
  std::vector<std::pair<TodoNode*, int>> stack{{this, 1}};
  while (!stack.empty()) {
    auto [n, depth] = stack.back();
    stack.pop_back();
    n->updatedAt = ms;
    if (depth >= kMaxTreeDepth) continue;
    for (auto& c : n->children) {
      if (c) stack.push_back({c.get(), depth + 1});
    }
  }
}

// This node takes the team explicitly. Non-explicit descendants inherit it and are marked
// implicit, while an explicit child stops the walk, so its whole subtree keeps its own owner.
void TodoNode::applyOwner(const std::optional<std::string>& teamId, bool isExplicit) {
  ownerTeamId = teamId;
  ownerIsExplicit = isExplicit;
  std::vector<std::pair<TodoNode*, int>> stack{{this, 1}};
  while (!stack.empty()) {
    auto [n, depth] = stack.back();
    stack.pop_back();
    if (depth >= kMaxTreeDepth) continue;
    for (auto& c : n->children) {
      if (!c || c->ownerIsExplicit) continue;
      c->ownerTeamId = teamId;
      c->ownerIsExplicit = false;
      stack.push_back({c.get(), depth + 1});
    }
  }
}

bool TodoNode::hasNoteContent() const {
  // Non-empty details count even if they are only whitespace, whereas a note needs non-blank text.
  if (details && !details->empty()) return true;
  for (const auto& note : notes) {
    if (!isBlankText(note.content)) return true;
  }
  return false;
}

bool operator==(const TodoNode& a, const TodoNode& b) {
  // Compares value fields and the whole subtree, trash bins included.
  return sameSubtree(a, b);
}

// ---- documents ----

std::string encodeTreeDocument(const TodoNode& node) {
  std::string out;
  encodeTreeDocument(node, out);
  return out;
}

void encodeTreeDocument(const TodoNode& node, std::string& out) {
  // One encoder per thread keeps the size of the last document for the next.
  static thread_local TreeTextEncoder encoder;
  encoder.encodeWhole(node, out);
}

TodoNodePtr decodeTreeDocument(std::string_view text) {
  // The streaming reader takes every well-formed document; the map reader
  // gives the error (or the tree, for input the streaming one leaves to it).
  if (TodoNodePtr root = readTreeDocumentStreaming(text)) return root;
  return readTreeDocumentAsMap(text);
}

TodoNodePtr makeEmptyRoot() {
  // A list node whose id is "root".
  return TodoNode::make("root", "tamlo", true);
}

}  // namespace tamlo
