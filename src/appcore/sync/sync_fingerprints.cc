#include "sync/sync_fingerprints.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <vector>

#include "models/task_columns.h"
#include "platform/json_text.h"
#include "teams/team_access.h"

namespace tamlo::sync {
namespace {

using Json = nlohmann::ordered_json;

// Appended before the second hash; changing it changes every stored fingerprint.
constexpr std::string_view kFingerprintSuffix = "#tml5";

void appendValue(std::string& out, const std::string& v) {
  models::appendJsonString(out, v);
}
void appendValue(std::string& out, int64_t v) {
  // 24 bytes holds the longest int64, "-9223372036854775808" (20 chars); to_chars writes no
  // terminator, so the append stops at r.ptr.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}
void appendValue(std::string& out, bool v) {
  out += v ? "true" : "false";
}
void appendValue(std::string& out, const std::vector<std::string>& v) {
  out += '[';
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    models::appendJsonString(out, v[i]);
  }
  out += ']';
}
// Writes strings through the same writer as typed strings and structured values through
// writeJsonText, so a wire value writes the same text as its typed cell; numbers, bools and null
// use dump.
void appendValue(std::string& out, const Json& v) {
  if (v.is_string()) {
    models::appendJsonString(out, v.get_ref<const std::string&>());
  } else if (v.is_structured()) {
    out += models::writeJsonText(v);
  } else {
    out += v.dump();
  }
}

std::string hex(uint32_t h) {
  char buf[16];
  // Lowercase, no leading zeros: 0x1a2b becomes "1a2b"; at most 8 digits fit.
  std::snprintf(buf, sizeof buf, "%x", h);
  return buf;
}

// Both halves of a fingerprint from its text; the text is spent.
std::string fingerprintOfText(std::string& text) {
  // Hashes the bare text first, because the suffix is appended to the caller's buffer right after.
  uint32_t first = stringHash(text);
  text += kFingerprintSuffix;
  uint32_t second = stringHash(text);
  return hex(first) + "-" + hex(second);
}

// The code point that starts at s[i] and its length in bytes; a broken
// sequence counts as U+FFFD of one byte.
std::pair<uint32_t, size_t> codePointAt(std::string_view s, size_t i) {
  constexpr std::pair<uint32_t, size_t> kBroken{0xFFFD, 1};
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1};
  size_t length;
  uint32_t cp;
  // Worked example: bytes C3 A9 give cp = 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  if ((b & 0xE0) == 0xC0) {
    cp = b & 0x1F;
    length = 2;
  } else if ((b & 0xF0) == 0xE0) {
    cp = b & 0x0F;
    length = 3;
  } else if ((b & 0xF8) == 0xF0) {
    cp = b & 0x07;
    length = 4;
  } else {
    return kBroken;
  }
  // A sequence cut off by the end of the text is broken and advances one byte, so the bytes after
  // it are decoded again on their own.
  if (i + length > s.size()) return kBroken;
  for (size_t k = 1; k < length; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return kBroken;
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, length};
}

// ---- typed rows: their columns in name order ------------------------------------

template <typename Row>
using ColumnWriter = void (*)(const Row&, std::string&);

template <typename Row, size_t I>
void appendColumn(const Row& row, std::string& out) {
  constexpr const auto& column = std::get<I>(columns::ListOf<Row>::list);
  // A column left out of the fingerprint compiles to a writer that does nothing.
  if constexpr (column.inFingerprint) {
    const auto& cell = row.*(column.cell);
    // An absent cell writes nothing, not even its name, while a present cell without a value
    // writes "name=null|", so absent and null hash differently.
    if (!cell.present()) return;
    out += column.name;
    out += '=';
    if (cell.hasValue()) {
      appendValue(out, *cell);
    } else {
      out += "null";
    }
    out += '|';
  }
}

template <typename Row>
struct NamedWriter {
  std::string_view name;
  ColumnWriter<Row> write;
};

template <typename Row, size_t... I>
constexpr auto writersByName(std::index_sequence<I...>) {
  std::array<NamedWriter<Row>, sizeof...(I)> writers{
      NamedWriter<Row>{std::get<I>(columns::ListOf<Row>::list).name, &appendColumn<Row, I>}...};
  // Sorted at compile time by byte order of the names, the same order fingerprintOfWire uses for
  // its keys.
  std::sort(writers.begin(), writers.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return writers;
}

template <typename Row>
constexpr auto kWritersByName = writersByName<Row>(std::make_index_sequence<columns::kCount<Row>>{});

template <typename Row>
std::string fingerprintOfRow(const Row& row, std::string& text) {
  // Cleared because treeFingerprints passes the same buffer for every row.
  text.clear();
  for (const auto& w : kWritersByName<Row>) w.write(row, text);
  return fingerprintOfText(text);
}

template <typename Row>
std::string fingerprintOfRow(const Row& row) {
  std::string text;
  text.reserve(256);
  return fingerprintOfRow(row, text);
}

}  // namespace

std::string fingerprintKey(std::string_view table, std::string_view id) {
  std::string key;
  key.reserve(table.size() + 1 + id.size());
  key.append(table).append(":").append(id);
  return key;
}

std::string fingerprintOf(const TodoRow& row) {
  return fingerprintOfRow(row);
}
std::string fingerprintOf(const TrashRow& row) {
  return fingerprintOfRow(row);
}
std::string fingerprintOf(const NoteRow& row) {
  return fingerprintOfRow(row);
}

std::string fingerprintOfWire(const WireRow& row) {
  std::vector<std::pair<std::string_view, const Json*>> entries;
  entries.reserve(row.size());
  for (auto it = row.begin(); it != row.end(); ++it) {
    // Every table names these alike; the todos list says which to leave out.
    bool counted = true;
    columns::withColumn<TodoRow>(it.key(), [&](const auto& c) { counted = c.inFingerprint; });
    if (counted) entries.emplace_back(it.key(), &it.value());
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string text;
  text.reserve(256);
  for (const auto& [key, value] : entries) {
    text += key;
    text += '=';
    appendValue(text, *value);
    text += '|';
  }
  return fingerprintOfText(text);
}

Fingerprints treeFingerprints(const TodoNode& root, const std::string& userId, const std::string& deviceId,
                              const TeamService& teams) {
  return treeFingerprints(root, userId, deviceId, teams, nullptr);
}

Fingerprints treeFingerprints(const TodoNode& root, const std::string& userId, const std::string& deviceId,
                              const TeamService& teams, const KeyFilter& wanted) {
  Fingerprints map;
  std::string text;
  text.reserve(512);
  // Rows are written and hashed only for the keys asked for: that is the cost.
  auto put = [&](std::string key, const auto& writeRow) {
    // An empty filter accepts every key; writeRow runs only for accepted keys, so rows that are
    // not asked for are never built.
    if (!wanted || wanted(key)) map.insert_or_assign(std::move(key), fingerprintOfRow(writeRow(), text));
  };
  put(fingerprintKey(table::todos, "root"), [&] { return rootMetaRow(root, userId, deviceId); });
  // One row object for all nodes: its strings keep their memory.
  TodoRow row;
  forEachNodeRow(root, teams, [&](const TodoNode& node, const std::string& parentId, int64_t sortOrder) {
    put(fingerprintKey(table::todos, node.id), [&]() -> const TodoRow& {
      writeNodeRow(row, node, parentId, sortOrder, userId, deviceId, teams);
      return row;
    });
  });
  // A bin entry's marker takes the key of the node's row.
  for (const auto& entry : root.trashBin) {
    if (!entry.node) continue;
    const TodoNode& n = *entry.node;
    put(fingerprintKey(table::todos, n.id), [&] {
      return deletionMarkerRow(n.id, userId, deviceId, n.updatedAt, n.ownerUserId, n.ownerTeamId,
                               n.ownerIsExplicit);
    });
    put(fingerprintKey(table::trash, n.id), [&] { return binRow(entry, userId, deviceId); });
  }
  NoteRow noteRow;
  forEachNoteRow(root, teams,
                 [&](const TodoNode& node, const NoteEntry& note, int64_t index,
                     const std::optional<std::string>& teamId) {
                   put(fingerprintKey(table::notes, note.id), [&]() -> const NoteRow& {
                     writeNoteRow(noteRow, node, note, index, teamId, userId);
                     return noteRow;
                   });
                 });
  return map;
}

std::string nodeRowFingerprint(const TodoNode& node, const std::string& parentId, int64_t sortOrder,
                               const TeamService& teams) {
  TodoRow row;
  // The user and device ids are passed empty; by the header, those columns are not hashed.
  writeNodeRow(row, node, parentId, sortOrder, {}, {}, teams);
  return fingerprintOfRow(row);
}

uint32_t stringHash(std::string_view s) {
  uint32_t h = 0;
  auto mix = [&h](uint32_t c) {
    h += c;
    h += h << 10;
    h ^= h >> 6;
  };
  // UTF-16 code units of the UTF-8 text.
  for (size_t i = 0; i < s.size();) {
    auto [cp, length] = codePointAt(s, i);
    i += length;
    // Worked example: U+1F600 minus 0x10000 is 0xF600, which mixes 0xD83D (0xD800 + 0x3D) and then
    // 0xDE00 (0xDC00 + 0x200).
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
  // The hash is kept to 30 bits, and a result of 0 is returned as 1.
  h &= 0x3FFFFFFF;
  return h == 0 ? 1 : h;
}

}  // namespace tamlo::sync
