/*
 * Keeps time entries by id next to a map of their encoded JSON texts, filled on demand, in which a
 * missing or null text means the entry must be encoded again. Each change drops the texts it
 * affects, storedPieces encodes only what is missing and shares the rest, and readStored parses a
 * saved list back into entries.
 */
#include "times/entry_cache.h"

#include <utility>

#include "platform/json_text.h"
#include "platform/log.h"

namespace tamlo::times {
namespace {

constexpr int kStoredDepth = 8;

std::shared_ptr<const std::string> textOf(const std::string& s) {
  return std::make_shared<const std::string>(s);
}

}  // namespace

void EntryCache::put(models::TimeEntry entry) {
  // Dropped even when the new entry equals the old one, so the text is encoded again on the next
  // store.
  texts_.erase(entry.id);
  // The key is copied out first so it is never read from a moved-from entry.
  std::string id = entry.id;
  entries_.insert_or_assign(std::move(id), std::move(entry));
}

void EntryCache::erase(const std::string& id) {
  texts_.erase(id);
  entries_.erase(id);
}

void EntryCache::replaceAll(Entries entries) {
  // Texts of entries that came back unchanged stay.
  std::map<std::string, std::shared_ptr<const std::string>> kept;
  for (auto& [id, text] : texts_) {
    auto old = entries_.find(id);
    auto now = entries.find(id);
    // A text survives only when the id is in both maps with equal entries; new, removed or edited
    // ids lose theirs.
    if (old != entries_.end() && now != entries.end() && old->second == now->second) kept.emplace(id, text);
  }
  texts_ = std::move(kept);
  entries_ = std::move(entries);
}

void EntryCache::replaceAll(Entries entries, Texts texts) {
  entries_ = std::move(entries);
  texts_ = std::move(texts);
}

std::shared_ptr<const std::string> EntryCache::storedText(const models::TimeEntry& entry) {
  return std::make_shared<const std::string>(models::writeJsonText(entry.toMap()));
}

void EntryCache::clear() {
  entries_.clear();
  texts_.clear();
}

platform::StringPieces EntryCache::storedPieces() {
  // The bracket and comma texts are made once and shared by every call.
  static const auto open = textOf("["), comma = textOf(","), close = textOf("]");
  platform::StringPieces pieces;
  // One piece per entry, a comma between each and two brackets: 3 entries give 7 pieces, which
  // size * 2 + 1 covers.
  pieces.reserve(entries_.size() * 2 + 1);
  pieces.emplace_back(open);
  bool first = true;
  for (const auto& [id, entry] : entries_) {
    // operator[] adds an empty slot for an id without text, which the next line fills, so
    // afterwards every entry has its text.
    auto& text = texts_[id];
    if (!text) text = storedText(entry);
    if (!first) pieces.emplace_back(comma);
    pieces.emplace_back(text);
    first = false;
  }
  pieces.emplace_back(close);
  return pieces;
}

std::optional<EntryCache::Entries> EntryCache::readStored(const std::string& text) {
  nlohmann::json list;
  try {
    list = models::readJsonText(text, kStoredDepth);
  } catch (const std::exception& e) {
    log::error("TimeTracking", "the stored entries are unreadable", e.what());
    return std::nullopt;
  }
  // Parsed text that is not a list gives none, as unreadable text does; an empty list gives an
  // empty map.
  if (!list.is_array()) return std::nullopt;
  Entries out;
  for (const auto& item : list) {
    try {
      models::TimeEntry e = models::TimeEntry::fromMap(item);
      std::string id = e.id;
      // Of two elements with the same id, the later one is kept.
      out.insert_or_assign(std::move(id), std::move(e));
    } catch (const std::exception& e) {
      // The rest of the document is damaged too: read no further.
      log::error("TimeTracking", "a stored entry is unreadable", e.what());
      break;
    }
  }
  return out;
}

}  // namespace tamlo::times
