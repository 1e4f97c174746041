/*
 * Turns timer changes into JSON writes that can be kept and replayed, and keeps them in one of two
 * stores. The TimerWrite factories build a write from an entry, encodeTimerWrite and
 * decodeTimerWrite move it to and from text, and applyTimerWrite replays it on a local entry. Kept
 * writes live either as one JSON list in the preference store or as outbox entries of the timer
 * kind, and moveTimerWrites copies them between the two. adoptOlderPendingWrites turns the older
 * pending-start and pending-stop preferences into kept writes.
 */
#include "times/timer_writes.h"

#include <algorithm>
#include <exception>

#include <nlohmann/json.hpp>

#include "models/iso_time.h"
#include "models/time_entry_row.h"
#include "platform/json_text.h"
#include "platform/log.h"
#include "sync/outbox.h"
#include "times/pending_starts.h"
#include "times/pending_stops.h"

namespace tamlo::times {
namespace {

using nlohmann::ordered_json;
namespace col = models::rows::col;
constexpr const char* kTag = "TimeTracking";

const char* opName(TimerWriteKind k) {
  switch (k) {
    case TimerWriteKind::start:
      return "start";
    case TimerWriteKind::pause:
      return "pause";
    case TimerWriteKind::stop:
      return "stop";
    case TimerWriteKind::billable:
      return "billable";
    case TimerWriteKind::insert:
      return "insert";
    case TimerWriteKind::edit:
      return "edit";
    case TimerWriteKind::remove:
      return "remove";
  }
  return "";
}

// Reverses opName by trying every kind; a name that no kind has yields none, which makes
// decodeTimerWrite refuse the payload.
std::optional<TimerWriteKind> opOf(const std::string& name) {
  for (auto k : {TimerWriteKind::start, TimerWriteKind::pause, TimerWriteKind::stop, TimerWriteKind::billable,
                 TimerWriteKind::insert, TimerWriteKind::edit, TimerWriteKind::remove}) {
    if (name == opName(k)) return k;
  }
  return std::nullopt;
}

// Gives none when the field is missing or is not a string; otherwise it gives whatever
// parseIsoTime returns for the text.
std::optional<int64_t> timeOf(const nlohmann::json& doc, std::string_view name) {
  auto it = doc.find(std::string(name));
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return models::parseIsoTime(it->get_ref<const std::string&>());
}

// Only integer JSON numbers count, so 3.5 or "3" gives none.
std::optional<int64_t> intOf(const nlohmann::json& doc, std::string_view name) {
  auto it = doc.find(std::string(name));
  if (it == doc.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

// The entry as it began: what happened to it since travels in later writes.
models::TimeEntry asStarted(models::TimeEntry e) {
  // Clearing these makes the start write carry no stop or pause; adoptOlderPendingWrites sends
  // those as their own writes after it.
  e.stoppedAt.reset();
  e.pausedAt.reset();
  e.pausedSeconds = 0;
  e.durationSeconds.reset();
  return e;
}

}  // namespace

TimerWrite TimerWrite::start(const models::TimeEntry& e) {
  TimerWrite w;
  w.kind = TimerWriteKind::start;
  w.entryId = e.id;
  w.entry = e;
  return w;
}

TimerWrite TimerWrite::pauseState(const models::TimeEntry& e) {
  TimerWrite w;
  w.kind = TimerWriteKind::pause;
  w.entryId = e.id;
  w.at = e.pausedAt;
  w.pausedSeconds = e.pausedSeconds;
  return w;
}

TimerWrite TimerWrite::stop(const models::TimeEntry& e, int64_t stoppedAt) {
  TimerWrite w;
  w.kind = TimerWriteKind::stop;
  w.entryId = e.id;
  w.at = stoppedAt;
  // Both counts are taken at the stop time rather than now.
  w.pausedSeconds = e.pausedSecondsAt(stoppedAt);
  w.durationSeconds = e.workedAt(stoppedAt);
  return w;
}

TimerWrite TimerWrite::billableOf(const models::TimeEntry& e) {
  TimerWrite w;
  w.kind = TimerWriteKind::billable;
  w.entryId = e.id;
  w.billable = e.billable;
  return w;
}

std::string encodeTimerWrite(const TimerWrite& w) {
  // ordered_json keeps op and id ahead of the kind's own fields in the text.
  ordered_json doc = {{"op", opName(w.kind)}, {"id", w.entryId}};
  switch (w.kind) {
    case TimerWriteKind::start:
      if (w.entry) doc["entry"] = w.entry->toMap();
      break;
    case TimerWriteKind::pause:
      // A missing pause time is written as null, which applyTimerWrite replays as an unset
      // pausedAt.
      doc[std::string(col::pausedAt)] =
          w.at ? ordered_json(models::formatIsoTimeUtc(*w.at)) : ordered_json(nullptr);
      doc[std::string(col::pausedSeconds)] = w.pausedSeconds.value_or(0);
      break;
    case TimerWriteKind::stop:
      doc[std::string(col::stoppedAt)] = models::formatIsoTimeUtc(w.at.value_or(0));
      // The counts are written only when they are set, so a stop without them is replayed with
      // counts derived from the local entry.
      if (w.pausedSeconds) doc[std::string(col::pausedSeconds)] = *w.pausedSeconds;
      if (w.durationSeconds) doc[std::string(col::durationSeconds)] = *w.durationSeconds;
      break;
    case TimerWriteKind::billable:
      doc[std::string(col::billable)] = w.billable ? ordered_json(*w.billable) : ordered_json(nullptr);
      break;
    case TimerWriteKind::insert:
    case TimerWriteKind::edit:
      // Without values an empty object is written, which decoding accepts.
      doc["values"] = w.values.value_or(TimeRow::object());
      break;
    case TimerWriteKind::remove:
      break;
  }
  return models::writeJsonText(doc);
}

std::optional<TimerWrite> decodeTimerWrite(const std::string& payload) {
  try {
    nlohmann::json doc = models::readJsonText(payload, 8);
    if (!doc.is_object() || !doc.contains("op") || !doc["op"].is_string() || !doc.contains("id") ||
        !doc["id"].is_string())
      return std::nullopt;
    auto kind = opOf(doc["op"].get<std::string>());
    if (!kind) return std::nullopt;
    TimerWrite w;
    w.kind = *kind;
    w.entryId = doc["id"].get<std::string>();
    switch (*kind) {
      case TimerWriteKind::start:
        if (!doc.contains("entry")) return std::nullopt;
        w.entry = models::TimeEntry::fromMap(doc["entry"]);
        // A start must carry an entry whose id matches the outer id and which has a user.
        if (w.entry->id != w.entryId || w.entry->userId.empty()) return std::nullopt;
        break;
      case TimerWriteKind::pause:
        w.at = timeOf(doc, col::pausedAt);
        // A pause without pausedSeconds decodes as 0, while a missing pausedAt stays unset.
        w.pausedSeconds = intOf(doc, col::pausedSeconds).value_or(0);
        break;
      case TimerWriteKind::stop:
        w.at = timeOf(doc, col::stoppedAt);
        // A stop without a readable time is refused, but its counts may be missing.
        if (!w.at) return std::nullopt;
        w.pausedSeconds = intOf(doc, col::pausedSeconds);
        w.durationSeconds = intOf(doc, col::durationSeconds);
        break;
      case TimerWriteKind::billable:
        // A missing or non-boolean value leaves billable unset, and applying the write sets that
        // unset value over the entry's own.
        if (auto b = doc.find(std::string(col::billable)); b != doc.end() && b->is_boolean())
          w.billable = b->get<bool>();
        break;
      case TimerWriteKind::insert:
      case TimerWriteKind::edit:
        if (!doc.contains("values") || !doc["values"].is_object()) return std::nullopt;
        w.values = TimeRow(doc["values"]);
        if (*kind == TimerWriteKind::insert) {
          // An insert also carries the whole entry, rebuilt from its values and held to the same
          // id.
          w.entry = models::TimeEntry::fromMap(*w.values);
          if (w.entry->id != w.entryId) return std::nullopt;
        }
        break;
      case TimerWriteKind::remove:
        break;
    }
    return w;
  } catch (const std::exception& e) {
    log::error(kTag, "unreadable timer write", e.what());
    return std::nullopt;
  }
}

void applyTimerWrite(models::TimeEntry& e, const TimerWrite& w) {
  switch (w.kind) {
    case TimerWriteKind::start:
      // Start and insert replace the whole local entry with the one they carry.
      if (w.entry) e = *w.entry;
      return;
    case TimerWriteKind::pause:
      // Once stopped, an entry takes no more pause changes.
      if (e.stoppedAt) return;
      e.pausedAt = w.at;
      e.pausedSeconds = w.pausedSeconds.value_or(e.pausedSeconds);
      return;
    case TimerWriteKind::stop: {
      // The earliest stop wins: an entry stopped at 100 ignores a stop at 120 or at 100 but takes
      // one at 90. A missing time changes nothing.
      if (!w.at || (e.stoppedAt && *e.stoppedAt <= *w.at)) return;
      // Counts that the write does not carry are worked out from the entry at the stop time.
      const int64_t paused = w.pausedSeconds.value_or(e.pausedSecondsAt(*w.at));
      const int64_t worked = w.durationSeconds.value_or(e.workedAt(*w.at));
      e.stoppedAt = w.at;
      e.pausedAt.reset();
      e.pausedSeconds = paused;
      e.durationSeconds = worked;
      return;
    }
    case TimerWriteKind::billable:
      e.billable = w.billable;
      return;
    case TimerWriteKind::insert:
      if (w.entry) e = *w.entry;
      return;
    case TimerWriteKind::edit: {
      if (!w.values) return;
      TimeRow row = e.toMap();
      // The changed columns are laid over the entry's current map and the entry is rebuilt from
      // it; if rebuilding throws, e stays as it was.
      for (const auto& [column, value] : w.values->items()) row[column] = value;
      try {
        e = models::TimeEntry::fromMap(row);
      } catch (const std::exception& err) {
        log::error(kTag, "a kept entry change does not fit its entry", err.what());
      }
      return;
    }
    case TimerWriteKind::remove:
      return;
  }
}

// ---- the store in the preference store ------------------------------------

namespace {

// Holds every kept write in one JSON text under kTimerWritesKey; each call reads the whole state,
// changes it and writes it back.
class PreferenceTimerWriteStore : public TimerWriteStore {
 public:
  explicit PreferenceTimerWriteStore(platform::PreferenceStore& prefs) : prefs_(prefs) {}

  int64_t add(const KeptTimerWrite& w) override {
    State s = read();
    KeptTimerWrite kept = w;
    // Ids come from the counter, not from the caller: the first add to an empty store gets 1 and
    // leaves next at 2.
    kept.id = s.next++;
    s.writes.push_back(std::move(kept));
    write(s);
    return s.next - 1;
  }
  void remove(int64_t id) override {
    State s = read();
    // Removing an id that is not there writes the state back unchanged.
    std::erase_if(s.writes, [id](const KeptTimerWrite& w) { return w.id == id; });
    write(s);
  }
  void noteFailure(int64_t id) override {
    State s = read();
    for (auto& w : s.writes) {
      if (w.id == id) ++w.attempts;
    }
    write(s);
  }
  std::vector<KeptTimerWrite> all() const override { return read().writes; }
  std::vector<KeptTimerWrite> pending(const std::string& account) const override {
    std::vector<KeptTimerWrite> out;
    for (auto& w : read().writes) {
      // Writes kept with an empty account are handed out for every account.
      if (w.account == account || w.account.empty()) out.push_back(w);
    }
    return out;
  }

 private:
  struct State {
    int64_t next = 1;
    std::vector<KeptTimerWrite> writes;
  };

  State read() const {
    // After a failed save the in-memory state is the latest, so it is read instead of the
    // preference.
    if (unsaved_) return *unsaved_;
    State s;
    auto text = prefs_.getString(kTimerWritesKey);
    if (!text) return s;
    try {
      nlohmann::json doc = models::readJsonText(*text, 8);
      s.next = doc.at("next").get<int64_t>();
      for (const auto& one : doc.at("writes")) {
        s.writes.push_back(KeptTimerWrite{one.at("id").get<int64_t>(), one.at("account").get<std::string>(),
                                          one.at("key").get<std::string>(),
                                          one.at("payload").get<std::string>(),
                                          one.at("made_at").get<int64_t>(), one.at("attempts").get<int>()});
      }
    } catch (const std::exception& e) {
      // Never written over: kept aside for a look by hand.
      log::error(kTag, "unreadable kept timer writes, set aside", e.what());
      prefs_.setString(std::string(kTimerWritesKey) + ".unreadable", *text);
      prefs_.remove(kTimerWritesKey);
      // Starts again from an empty state with next at 1.
      return State{};
    }
    return s;
  }
  // A store that cannot be written (a full disk, a read-only folder) keeps
  // the writes for this run, so they are still sent.
  void write(const State& s) {
    ordered_json list = ordered_json::array();
    for (const auto& w : s.writes) {
      list.push_back({{"id", w.id},
                      {"account", w.account},
                      {"key", w.key},
                      {"payload", w.payload},
                      {"made_at", w.madeAtMs},
                      {"attempts", w.attempts}});
    }
    // The counter stays when the list empties, so an id is never given twice.
    if (prefs_.setString(kTimerWritesKey,
                         models::writeJsonText(ordered_json{{"next", s.next}, {"writes", list}}))) {
      unsaved_.reset();
    } else {
      // Kept so that the next read sees this state; the first save that succeeds clears it.
      unsaved_ = s;
    }
  }

  platform::PreferenceStore& prefs_;
  std::optional<State> unsaved_;
};

// Keeps timer writes as outbox entries of kTimerOutboxKind, with the entry id as the key.
class OutboxTimerWriteStore : public TimerWriteStore {
 public:
  explicit OutboxTimerWriteStore(sync::Outbox& outbox) : outbox_(outbox) {}

  int64_t add(const KeptTimerWrite& w) override {
    // The outbox gives the id, and attempts start at 0 there whatever w carries.
    return outbox_.add(sync::OutboxEntry{0, w.account, kTimerOutboxKind, w.key, w.payload, w.madeAtMs, 0});
  }
  void remove(int64_t id) override { outbox_.remove(id); }
  void noteFailure(int64_t id) override { outbox_.noteFailure(id); }
  std::vector<KeptTimerWrite> pending(const std::string& account) const override {
    std::vector<KeptTimerWrite> out;
    for (const auto& e : outbox_.pending(account, kTimerOutboxKind))
      out.push_back(KeptTimerWrite{e.id, e.account, e.key, e.payload, e.madeAtMs, e.attempts});
    return out;
  }
  std::vector<KeptTimerWrite> all() const override {
    std::vector<KeptTimerWrite> out;
    for (const auto& e : outbox_.all()) {
      // The outbox also holds entries of other kinds, and those are left out.
      if (e.kind == kTimerOutboxKind)
        out.push_back(KeptTimerWrite{e.id, e.account, e.key, e.payload, e.madeAtMs, e.attempts});
    }
    return out;
  }

 private:
  sync::Outbox& outbox_;
};

void keep(TimerWriteStore& store, const std::string& account, const TimerWrite& w, int64_t now) {
  // The entry id becomes the key, and the store assigns the kept write's own id.
  store.add(KeptTimerWrite{0, account, w.entryId, encodeTimerWrite(w), now, 0});
}

}  // namespace

std::unique_ptr<TimerWriteStore> makePreferenceTimerWriteStore(platform::PreferenceStore& prefs) {
  return std::make_unique<PreferenceTimerWriteStore>(prefs);
}

std::unique_ptr<TimerWriteStore> makeOutboxTimerWriteStore(sync::Outbox& outbox) {
  return std::make_unique<OutboxTimerWriteStore>(outbox);
}

// Added to the new store before it leaves the old one: a crash in between
// sends a write twice at worst, which the backend takes once.
void moveTimerWrites(TimerWriteStore& from, TimerWriteStore& to) {
  for (const auto& w : from.all()) {
    // The target assigns its own id; the old id is used only to remove the write from the source.
    to.add(w);
    from.remove(w.id);
  }
}

void adoptOlderPendingWrites(platform::PreferenceStore& prefs, TimerWriteStore& store, int64_t now) {
  if (auto text = prefs.getString(kPendingStartKey)) {
    std::vector<models::TimeEntry> starts;
    for (const auto& [id, e] : decodePendingStarts(*text)) starts.push_back(e);
    // Sorted by start time so the starts are kept oldest first.
    std::sort(starts.begin(), starts.end(),
              [](const auto& a, const auto& b) { return a.startedAt < b.startedAt; });
    for (const auto& e : starts) {
      keep(store, e.userId, TimerWrite::start(asStarted(e)), now);
      // A pause write follows when the entry was paused or had paused time, and a stop write
      // follows when it had stopped.
      if (e.pausedAt || e.pausedSeconds) keep(store, e.userId, TimerWrite::pauseState(e), now);
      if (e.stoppedAt) {
        TimerWrite stop = TimerWrite::stop(e, *e.stoppedAt);
        // The stop carries the entry's stored counts, falling back to the worked time at the stop
        // when no duration was stored.
        stop.pausedSeconds = e.pausedSeconds;
        stop.durationSeconds = e.durationSeconds.value_or(e.workedAt(*e.stoppedAt));
        keep(store, e.userId, stop, now);
      }
    }
    // The old key is removed only after every start has been kept.
    prefs.remove(kPendingStartKey);
  }
  if (auto text = prefs.getString(kPendingStopKey)) {
    for (const auto& [id, stop] : decodePendingStops(*text).stops) {
      TimerWrite w;
      w.kind = TimerWriteKind::stop;
      w.entryId = id;
      w.at = stop.stoppedAt;
      // An old stop carries only its time, so applying it derives the counts from the entry; a
      // stop without a user is kept under an empty account.
      keep(store, stop.userId.value_or(""), w, now);
    }
    prefs.remove(kPendingStopKey);
  }
}

}  // namespace tamlo::times
