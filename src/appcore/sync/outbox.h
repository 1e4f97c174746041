// Writes kept on this device until the backend takes them or refuses them:
// one SQLite file in the data folder, shared by every kind of write that is
// not the own tree's. Main thread only; no GTK, no network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/change_notifier.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tamlo::sync {

struct OutboxEntry {
  int64_t id = 0;        // insertion order; one (account, kind, key) is sent in id order
  std::string account;   // user id of the account that made the change
  std::string kind;      // "shared_rows", "timer", "template_rows", "purge", ...
  std::string key;       // order key within the kind (list id, entry id, ...)
  std::string payload;   // the kind's own JSON text
  int64_t madeAtMs = 0;  // when the user made the change (device clock)
  int attempts = 0;      // failed sends so far (for backoff)
};

// Listeners are told after each add, replacePayload and remove, in the same
// turn of the main loop.
class Outbox : public ChangeNotifier {
 public:
  // WAL with synchronous=FULL. An unreadable file is moved aside (never
  // overwritten); a file that cannot be opened at all leaves an outbox in
  // memory for this run, logged.
  static std::unique_ptr<Outbox> open(const std::filesystem::path& file);
  // Nothing kept past the process (screens harness, tests of other parts).
  static std::unique_ptr<Outbox> inMemory();
  ~Outbox() override;
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Committed when it returns; throws when the store refuses the write.
  int64_t add(const OutboxEntry& entry);
  // Coalescing an unsent entry; an unknown id does nothing.
  void replacePayload(int64_t id, const std::string& payload);
  // Acknowledged, or refused and the user was told.
  void remove(int64_t id);
  // attempts + 1
  void noteFailure(int64_t id);
  // Id order; every kind when kind is empty.
  std::vector<OutboxEntry> pending(const std::string& account, const std::string& kind = {}) const;
  // Every entry, whatever its account (the sender's scan, diagnostics).
  std::vector<OutboxEntry> all() const;
  std::size_t count(const std::string& account) const;
  // False when the file could not be opened and entries live in memory only.
  bool durable() const { return durable_; }

 private:
  Outbox(sqlite3* db, bool durable);
  void exec(const char* sql, const std::function<void(sqlite3_stmt*)>& bind, const char* what);
  std::vector<OutboxEntry> select(const char* sql, const std::function<void(sqlite3_stmt*)>& bind) const;

  sqlite3* db_;
  bool durable_;
};

}  // namespace tamlo::sync
