#include "backup/external_import.h"

#include <glib.h>

#include <algorithm>
#include <map>
#include <stdexcept>

#include "account_page/account_data_ports.h"
#include "backup/zip_reader.h"
#include "models/task_rows.h"
#include "platform/log.h"

namespace tamlo::backup {
namespace {

using nlohmann::json;

// The six ASCII white space characters, compared directly so that bytes of UTF-8 text never count
// as space.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string trimEnd(std::string_view s) {
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return std::string(s);
}
std::string trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  return trimEnd(s);
}

// The outline's line patterns, matched by hand: a pattern engine that
// recurses per character overflows the stack on a long pasted line.
std::size_t skipSpaces(std::string_view s, std::size_t at) {
  while (at < s.size() && isSpace(s[at])) ++at;
  return at;
}

// "#{1,6}" and white space, then the title: the level, or 0.
int headingLevel(std::string_view line, std::string_view& title) {
  std::size_t hashes = 0;
  while (hashes < line.size() && line[hashes] == '#') ++hashes;
  if (hashes == 0 || hashes > 6 || hashes == line.size() || !isSpace(line[hashes])) return 0;
  title = line.substr(skipSpaces(line, hashes));
  return static_cast<int>(hashes);
}

// An optional bullet, "[ ]", "[x]" or "[X]", white space, then the text.
bool checkbox(std::string_view line, std::string_view& text, bool& done) {
  std::size_t at = 0;
  if (!line.empty() && (line[0] == '-' || line[0] == '*' || line[0] == '+')) {
    at = skipSpaces(line, 1);
    // A bullet must be followed by white space, so "-[x] a" is no checkbox.
    if (at == 1) return false;
  }
  // The size test comes first so that the reads up to at + 3 stay in range. Example: "- [x] Milk"
  // gives at = 2, mark 'x', done true and text "Milk".
  if (line.size() < at + 4 || line[at] != '[' || line[at + 2] != ']' || !isSpace(line[at + 3])) return false;
  const char mark = line[at + 1];
  if (mark != ' ' && mark != 'x' && mark != 'X') return false;
  done = mark != ' ';
  text = line.substr(skipSpaces(line, at + 3));
  return true;
}

// "-", "*", "+", "1." or "1)" and white space, then the text.
bool bullet(std::string_view line, std::string_view& text) {
  std::size_t at = 0;
  if (!line.empty() && (line[0] == '-' || line[0] == '*' || line[0] == '+')) {
    at = 1;
  } else {
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
    // Digits must end in '.' or ')', so "12. a" and "3) b" pass but "12 a" does not.
    if (at == 0 || at == line.size() || (line[at] != '.' && line[at] != ')')) return false;
    ++at;
  }
  if (at == line.size() || !isSpace(line[at])) return false;
  text = line.substr(skipSpaces(line, at));
  return true;
}

// Every call draws a new id, so an import never reuses an existing node.
TodoNodePtr makeNode(std::string text, bool isList, bool done = false) {
  return TodoNode::make(TodoNode::newId(), std::move(text), isList, {.isDone = done});
}

// Works at every depth: any node that got children becomes a list, whatever its line looked like.
void promoteParentsToLists(const ImportTrees& nodes) {
  for (const auto& n : nodes) {
    if (!n->children.empty()) n->isList = true;
    promoteParentsToLists(n->children);
  }
}

// Breaks at "\n", "\r" and "\r\n" alike and always yields at least one line. Example: "a\r\nb\n"
// gives "a", "b" and "".
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.emplace_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  lines.emplace_back(text.substr(start));
  return lines;
}

// A text value of a key, "" when absent or null; a type error otherwise.
std::string textOf(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) throw std::runtime_error(std::string("type error: \"") + key + "\" is not a text");
  return it->get<std::string>();
}

// Only a JSON true counts; the text "true" or the number 1 do not.
bool isTrue(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// A one-element insert array whose text ends in a newline. Example: "hi" gives
// [{"insert":"hi\n"}].
std::string deltaOf(std::string_view text) {
  return json::array({{{"insert", std::string(text) + "\n"}}}).dump();
}

// Empty when the text is only white space, so a blank note gets no details.
std::optional<std::string> deltaFromPlain(std::string_view text) {
  const std::string body = trimEnd(text);
  if (body.empty()) return std::nullopt;
  return deltaOf(body);
}

// The first non-blank line, trimmed. It is cut to 77 characters plus "…" when it is longer than 80
// characters, so a 100-character line becomes 78. A line that is not valid UTF-8 is never cut.
std::string firstLine(std::string_view text) {
  std::string line = std::string(text);
  for (const auto& l : splitLines(text)) {
    if (!trim(l).empty()) {
      line = l;
      break;
    }
  }
  line = trim(line);
  glong length = g_utf8_strlen(line.c_str(), static_cast<gssize>(line.size()));
  if (g_utf8_validate(line.c_str(), static_cast<gssize>(line.size()), nullptr) && length > 80) {
    const char* cut = g_utf8_offset_to_pointer(line.c_str(), 77);
    line = std::string(line.c_str(), cut) + "…";
  }
  return line;
}

// Whole seconds times 1000 plus the microseconds divided by 1000. The local zone applies only to
// text without its own offset. Text glib cannot read gives none, not an error.
std::optional<std::int64_t> parseDue(const std::string& text) {
  if (text.empty()) return std::nullopt;
  GTimeZone* local = g_time_zone_new_local();
  GDateTime* when = g_date_time_new_from_iso8601(text.c_str(), local);
  g_time_zone_unref(local);
  if (when == nullptr) return std::nullopt;
  const std::int64_t ms = g_date_time_to_unix(when) * 1000 + g_date_time_get_microsecond(when) / 1000;
  g_date_time_unref(when);
  return ms;
}

// When any top-level node is a loose task, all such tasks move, in order, into one new "Google
// Keep" list placed after the real lists. Input that is empty or holds only lists comes back
// unchanged.
ImportTrees wrapLooseKeepTasks(ImportTrees trees) {
  if (std::all_of(trees.begin(), trees.end(), [](const auto& t) { return t->isList; })) return trees;
  ImportTrees out;
  auto keep = makeNode("Google Keep", true);
  for (auto& t : trees) (t->isList ? out : keep->children).push_back(t);
  out.push_back(keep);
  return out;
}

ImportTrees parseJsonBytes(const std::string& bytes) {
  // Checked before parsing so that bad bytes fail as one runtime_error, like the JSON errors that
  // follow.
  if (!g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr))
    throw std::runtime_error("invalid UTF-8");
  const json doc = json::parse(bytes);
  if (!doc.is_object()) return {};
  // Keep content keys are tested first, so such a file is never read as a Tasks export.
  if (doc.contains("textContent") || doc.contains("listContent")) {
    auto note = parseKeepNote(doc);
    return note ? ImportTrees{note} : ImportTrees{};
  }
  const std::string kind = textOf(doc, "kind");
  const auto items = doc.find("items");
  // A Tasks export without "kind" is known by its first list being an object with its own "items".
  const bool tasksShape = items != doc.end() && items->is_array() && !items->empty() &&
                          (*items)[0].is_object() && (*items)[0].contains("items");
  // Any other JSON yields no trees and no error.
  if (kind.rfind("tasks#", 0) == 0 || tasksShape) return parseGoogleTasksJson(doc);
  return {};
}

ImportTrees parseZip(const std::string& bytes) {
  ImportTrees trees;
  try {
    ZipReader zip(bytes, ZipLimits{});
    for (const auto& entry : zip.entries()) {
      std::string lower = entry.name;
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char c) { return g_ascii_tolower(c); });
      // The extension test ignores case, so "NOTE.JSON" is read too.
      if (entry.isDirectory || lower.size() < 5 || lower.compare(lower.size() - 5, 5, ".json") != 0) continue;
      try {
        // Each entry is capped at 64 MiB, below the archive's own per-entry limit. A ZipError from
        // read is caught just below, so only errors from opening and listing reach the outer
        // handler.
        for (auto& t : parseJsonBytes(zip.read(entry, 64ull << 20))) trees.push_back(t);
      } catch (const std::exception& e) {
        // One bad file of an archive does not spoil the rest.
        log::error("import", "archive entry " + entry.name + " skipped", e.what());
      }
    }
  } catch (const ZipError& e) {
    // Only a failure to open or list the archive ends the whole import.
    throw account::DataFailure(account::DataFailureKind::notAZip,
                               std::string("Ungültige ZIP-Datei: ") + e.what());
  }
  return wrapLooseKeepTasks(std::move(trees));
}

// Every node at every depth is counted once, as a list or as a task.
void countInto(const ImportTrees& nodes, ImportCounts& counts) {
  for (const auto& n : nodes) {
    (n->isList ? counts.lists : counts.tasks) += 1;
    countInto(n->children, counts);
  }
}

// Pre-order, so a parent's row always comes before its children's. Only the top level starts at
// first; each parent's children are numbered from 0. Example: first = 5 with two trees gives 5 and
// 6, and their children 0, 1, and so on.
void flattenInto(const ImportTrees& nodes, const std::string& parentId, std::int64_t first,
                 const std::string& userId, const std::string& deviceId, platform::backend::Rows& rows) {
  std::int64_t position = first;
  for (const auto& n : nodes) {
    models::rows::TodoRow row;
    models::rows::writeNodePlace(row, *n, parentId, position++);
    row.userId.set(userId);
    row.deviceId.set(deviceId);
    row.details.setOrNull(n->details ? std::optional<std::string>(std::string(*n->details)) : std::nullopt);
    row.dueAt.setOrNull(n->dueAt);
    row.isDeleted.set(false);
    rows.push_back(models::rows::toWire(row));
    // The child rows point at this node's fresh id.
    flattenInto(n->children, n->id, 0, userId, deviceId, rows);
  }
}

}  // namespace

ImportCounts ImportCounts::of(const ImportTrees& trees) {
  ImportCounts counts;
  countInto(trees, counts);
  return counts;
}

// Two stacks hold the open nesting: headings by level and items by indent. A heading closes every
// heading of the same or a deeper level and clears the item stack, so the indents below it start
// afresh.
ImportTrees parseTextOutline(std::string_view text, std::string_view name) {
  ImportTrees result;
  std::vector<std::pair<int, TodoNodePtr>> headings;
  std::vector<std::pair<int, TodoNodePtr>> items;
  for (const auto& raw : splitLines(text)) {
    int indent = 0;
    std::size_t i = 0;
    // A tab counts as four columns and a space as one, so "\t- x" sits deeper than "  - y".
    for (; i < raw.size() && (raw[i] == ' ' || raw[i] == '\t'); ++i) indent += raw[i] == '\t' ? 4 : 1;
    const std::string line = trimEnd(std::string_view(raw).substr(i));
    if (line.empty()) continue;
    std::string_view title;
    if (const int level = headingLevel(line, title)) {
      std::string heading = trim(title);
      if (heading.empty()) continue;
      while (!headings.empty() && headings.back().first >= level) headings.pop_back();
      auto node = makeNode(std::move(heading), true);
      (headings.empty() ? result : headings.back().second->children).push_back(node);
      headings.emplace_back(level, node);
      items.clear();
      continue;
    }
    std::string taskText = line;
    bool done = false;
    std::string_view rest;
    // The checkbox is tried first, because bullet alone would keep "[ ]" in the text of "- [ ] x".
    if (checkbox(line, rest, done) || bullet(line, rest)) taskText = trim(rest);
    if (taskText.empty()) continue;
    while (!items.empty() && items.back().first >= indent) items.pop_back();
    auto node = makeNode(std::move(taskText), false, done);
    // The parent is the nearest shallower item, else the current heading, else the top level.
    auto& siblings = !items.empty()      ? items.back().second->children
                     : !headings.empty() ? headings.back().second->children
                                         : result;
    siblings.push_back(node);
    items.emplace_back(indent, node);
  }
  promoteParentsToLists(result);
  // Example: a plain "milk\neggs" file named "shop" has no list at the top, so both tasks are
  // wrapped in one list "shop".
  if (result.empty() || std::any_of(result.begin(), result.end(), [](const auto& n) { return n->isList; }))
    return result;
  auto wrapper = makeNode(std::string(name), true);
  wrapper->children = std::move(result);
  return {wrapper};
}

TodoNodePtr buildTaskListNode(const std::vector<json>& tasks, std::string_view title) {
  std::string listTitle = trim(title);
  auto list = makeNode(listTitle.empty() ? "Google Tasks" : listTitle, true);
  // The stable sort keeps input order for equal or missing positions. Positions are compared as
  // text.
  std::vector<json> sorted = tasks;
  std::stable_sort(sorted.begin(), sorted.end(), [](const json& a, const json& b) {
    return textOf(a, "position") < textOf(b, "position");
  });
  std::map<std::string, TodoNodePtr> byId;
  std::vector<std::pair<std::string, TodoNodePtr>> made;  // parent id, node
  for (const auto& task : sorted) {
    if (isTrue(task, "deleted")) continue;
    std::string text = trim(textOf(task, "title"));
    if (text.empty()) continue;
    auto node = makeNode(std::move(text), false, textOf(task, "status") == "completed");
    const std::string notes = trimEnd(textOf(task, "notes"));
    if (!notes.empty()) node->details = deltaOf(notes);
    node->dueAt = parseDue(textOf(task, "due"));
    // With duplicate ids, the later task wins.
    if (task.contains("id") && task["id"].is_string()) byId[task["id"].get<std::string>()] = node;
    made.emplace_back(textOf(task, "parent"), node);
  }
  // Parents are attached only after every node exists, so a child sorted before its parent still
  // finds it. A child whose parent was skipped or is unknown lands directly in the list.
  for (auto& [parent, node] : made) {
    const auto it = parent.empty() ? byId.end() : byId.find(parent);
    (it == byId.end() ? list : it->second)->children.push_back(node);
  }
  promoteParentsToLists(list->children);
  // A list left with no tasks is null, which parseGoogleTasksJson drops.
  return list->children.empty() ? nullptr : list;
}

ImportTrees parseGoogleTasksJson(const json& object) {
  ImportTrees out;
  const auto items = object.find("items");
  if (items == object.end() || !items->is_array()) return out;
  for (const auto& list : *items) {
    if (!list.is_object()) continue;
    std::vector<json> tasks;
    if (const auto it = list.find("items"); it != list.end() && it->is_array())
      for (const auto& t : *it)
        if (t.is_object()) tasks.push_back(t);
    // Objects that are not lists, and tasks that are not objects, are skipped without error.
    if (auto node = buildTaskListNode(tasks, textOf(list, "title"))) out.push_back(node);
  }
  return out;
}

TodoNodePtr parseKeepNote(const json& object) {
  if (isTrue(object, "isTrashed")) return nullptr;
  const std::string title = trim(textOf(object, "title"));
  const auto listContent = object.find("listContent");
  // An empty listContent array falls through and is read as a text note.
  if (listContent != object.end() && listContent->is_array() && !listContent->empty()) {
    auto list = makeNode(title.empty() ? "Google Keep" : title, true);
    for (const auto& item : *listContent) {
      if (!item.is_object()) continue;
      std::string text = trim(textOf(item, "text"));
      if (!text.empty())
        list->children.push_back(makeNode(std::move(text), false, isTrue(item, "isChecked")));
    }
    return list->children.empty() ? nullptr : list;
  }
  const std::string text = trim(textOf(object, "textContent"));
  if (title.empty() && text.empty()) return nullptr;
  // Without a title, the note is named after its first line and keeps its whole text as details.
  auto node = makeNode(title.empty() ? firstLine(text) : title, false);
  if (auto delta = deltaFromPlain(text)) node->details = *delta;
  return node;
}

ImportTrees parseFile(std::string_view fileName, const std::string& bytes) {
  std::string lower(fileName);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return g_ascii_tolower(c); });
  const auto endsWith = [&](std::string_view tail) {
    return lower.size() >= tail.size() && lower.compare(lower.size() - tail.size(), tail.size(), tail) == 0;
  };
  if (endsWith(".zip")) return parseZip(bytes);
  if (endsWith(".json")) {
    try {
      // UTF-8, parse and type errors all become an unreadable-file failure. A broken zip instead
      // fails in parseZip as not-a-zip.
      return wrapLooseKeepTasks(parseJsonBytes(bytes));
    } catch (const std::exception& e) {
      throw account::DataFailure(account::DataFailureKind::unreadableFile, e.what());
    }
  }
  // Invalid sequences are replaced rather than rejected, so text files never fail to parse.
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  const std::string text(valid);
  g_free(valid);
  std::string name(fileName);
  // Only the last extension goes: "a.b.txt" gives "a.b", and ".txt" gives "", which becomes
  // "Import".
  if (const auto dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
  return parseTextOutline(text, name.empty() ? "Import" : name);
}

platform::backend::Rows flattenTrees(const ImportTrees& trees, const std::string& userId,
                                     const std::string& deviceId, std::int64_t firstPosition) {
  platform::backend::Rows rows;
  // Top-level rows get the parent id "root".
  flattenInto(trees, "root", firstPosition, userId, deviceId, rows);
  return rows;
}

platform::Task<ImportCounts> upload(ExternalImportBackend& backend, ImportTrees trees) {
  const std::string userId = backend.userId();
  if (userId.empty()) throw account::DataFailure(account::DataFailureKind::notSignedIn, "Nicht eingeloggt");
  // With nothing to import, no backend call after userId is made.
  if (trees.empty()) co_return ImportCounts{};
  const std::string deviceId = co_await backend.deviceId();
  const auto highest = co_await backend.highestTopPosition(userId);
  // Example: a highest position of 7 puts the first tree at 8; a user with no top-level rows
  // starts at 0.
  auto rows = flattenTrees(trees, userId, deviceId, highest ? *highest + 1 : 0);
  // Example: 450 rows go as 200, 200 and 50. With rows in pre-order, each parent is sent in the
  // same chunk as its child or an earlier one.
  for (std::size_t start = 0; start < rows.size(); start += kUploadChunk) {
    const std::size_t end = std::min(rows.size(), start + kUploadChunk);
    co_await backend.upsertTodos(platform::backend::Rows(rows.begin() + static_cast<std::ptrdiff_t>(start),
                                                         rows.begin() + static_cast<std::ptrdiff_t>(end)));
  }
  // Counted from the trees, the same nodes the rows were made from.
  co_return ImportCounts::of(trees);
}

}  // namespace tamlo::backup
