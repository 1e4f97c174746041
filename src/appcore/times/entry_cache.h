// The user's time entries by id, as last read or written, and their stored
// form. Each entry's text is kept until the entry changes, so storing the
// whole cache after one change encodes one entry, not thousands.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "models/time_entry.h"
#include "platform/preference_store.h"

namespace tamlo::times {

class EntryCache {
 public:
  using Entries = std::map<std::string, models::TimeEntry>;
  using Texts = std::map<std::string, std::shared_ptr<const std::string>>;

  const Entries& entries() const { return entries_; }
  void put(models::TimeEntry entry);
  void erase(const std::string& id);
  void replaceAll(Entries entries);
  // The same with each entry's stored text already made (on a worker, for a
  // read of thousands): storing the cache then encodes none of them.
  void replaceAll(Entries entries, Texts texts);
  // An entry's stored text.
  static std::shared_ptr<const std::string> storedText(const models::TimeEntry& entry);
  void clear();

  // The stored form: a JSON list of TimeEntry::toMap in id order, as pieces.
  platform::StringPieces storedPieces();
  // Reads a stored list; an element that cannot be read ends it, the ones
  // before it stay. None when the text is not a JSON list.
  static std::optional<Entries> readStored(const std::string& text);

 private:
  Entries entries_;
  Texts texts_;
};

}  // namespace tamlo::times
