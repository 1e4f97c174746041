// Fingerprints of rows: what a push compares to send only rows that changed.
// A row's fingerprint hashes its present columns but user_id, device_id and
// updated_at, sorted by name, as "name=value|" with values in JSON form.
// Installations keep them between runs, so the form never changes.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "sync/sync_rows.h"

namespace tamlo::sync {

// "todos:<id>", "todo_trash:<id>", "todo_notes:<id>" → fingerprint.
using Fingerprints = std::map<std::string, std::string>;

std::string fingerprintKey(std::string_view table, std::string_view id);

std::string fingerprintOf(const TodoRow& row);
std::string fingerprintOf(const TrashRow& row);
std::string fingerprintOf(const NoteRow& row);
// The same from the row as sent: the definition the typed rows follow.
std::string fingerprintOfWire(const WireRow& row);

// The fingerprint of every row a push builds for the tree; a later row of an
// id replaces an earlier one, as the push keeps the last row of an id.
Fingerprints treeFingerprints(const TodoNode& root, const std::string& userId, const std::string& deviceId,
                              const TeamService& teams);
// The same for the keys wanted accepts only (all when empty).
using KeyFilter = std::function<bool(const std::string& key)>;
Fingerprints treeFingerprints(const TodoNode& root, const std::string& userId, const std::string& deviceId,
                              const TeamService& teams, const KeyFilter& wanted);
// The fingerprint of node's row at that place.
std::string nodeRowFingerprint(const TodoNode& node, const std::string& parentId, int64_t sortOrder,
                               const TeamService& teams);

// A 30-bit hash of the text's UTF-16 code units (a broken UTF-8 sequence
// counts as U+FFFD); never 0.
uint32_t stringHash(std::string_view utf8);

}  // namespace tamlo::sync
