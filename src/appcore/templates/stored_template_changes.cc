// Kept template changes: stored before anything is sent, removed once answered.
#include "templates/stored_template_changes.h"

#include "platform/clock.h"
#include "platform/json_text.h"
#include "platform/log.h"
#include "platform/preference_store.h"

namespace tamlo::templates {

StoredTemplateChanges::StoredTemplateChanges(platform::PreferenceStore& preferences, platform::Clock& clock,
                                             TemplateSyncService& sync,
                                             std::function<std::optional<std::string>()> signedIn)
    : preferences_(preferences), clock_(clock), sync_(sync), signedIn_(std::move(signedIn)) {}

std::vector<StoredTemplateChanges::Kept> StoredTemplateChanges::read(const std::string& userId) const {
  std::vector<Kept> out;
  // Each account has one preference value: the prefix followed by the user id.
  auto text = preferences_.getString(kKeyPrefix + userId);
  if (!text) return out;
  Row list;
  try {
    list = Row::parse(*text);
  } catch (const std::exception& e) {
    log::raw(std::string("[templates] kept changes unreadable: ") + e.what());
    return out;
  }
  // A stored value that is not a list reads as no changes.
  if (!list.is_array()) return out;
  for (const auto& item : list) {
    try {
      if (!item.is_object() || !item.contains("change")) continue;
      // A missing madeAt reads as 0.
      out.push_back({TemplateChange::fromJson(item["change"]), item.value("madeAt", int64_t{0})});
    } catch (const std::exception& e) {
      // One that does not read never will; the others still go.
      log::raw(std::string("[templates] a kept change does not read: ") + e.what());
    }
  }
  return out;
}

void StoredTemplateChanges::write(const std::string& userId, const std::vector<Kept>& kept) {
  // An empty list removes the key rather than storing an empty array.
  if (kept.empty()) {
    preferences_.remove(kKeyPrefix + userId);
    return;
  }
  Row list = Row::array();
  for (const auto& k : kept) list.push_back(Row{{"change", k.change.toJson()}, {"madeAt", k.madeAtMs}});
  // A failed store throws: add then reports the change as not kept, and inside send, removeSent's
  // failure ends the round.
  if (!preferences_.setString(kKeyPrefix + userId, list.dump())) {
    throw std::runtime_error("the template changes could not be kept");
  }
}

void StoredTemplateChanges::add(const std::string& userId, const TemplateChange& change) {
  auto kept = read(userId);
  kept.push_back({change, clock_.nowMs()});
  write(userId, kept);
  // The change is stored before any round starts, so a crash before sending leaves it kept.
  kick();
}

std::vector<TemplateChange> StoredTemplateChanges::pending(const std::string& userId) const {
  std::vector<TemplateChange> out;
  for (auto& k : read(userId)) out.push_back(std::move(k.change));
  return out;
}

void StoredTemplateChanges::setListeners(std::function<void(const ChangeAnswer&)> told,
                                         std::function<void()> afterTold) {
  told_ = std::move(told);
  afterTold_ = std::move(afterTold);
}

void StoredTemplateChanges::kick() {
  platform::spawn(send(), "template-changes");
}

// The change sent is the first kept; it is matched by its own revision, so
// a list rewritten meanwhile loses nothing else.
void StoredTemplateChanges::removeSent(const std::string& userId, const TemplateChange& sent) {
  auto kept = read(userId);
  std::erase_if(kept, [&](const Kept& k) {
    // Matched by table, id and row rev. For example, with kept edits of one template at revs 3 and
    // 4, sending rev 3 removes only that one.
    return k.change.table == sent.table && k.change.id == sent.id &&
           k.change.row.value("rev", "") == sent.row.value("rev", "");
  });
  write(userId, kept);
}

platform::Task<void> StoredTemplateChanges::send() {
  // A call during a round only sets again_; the running round then loops once more and picks up
  // what was added meanwhile.
  if (sending_) {
    again_ = true;
    co_return;
  }
  sending_ = true;
  platform::AliveToken alive = lifetime_.token();
  bool toldAny = false;
  do {
    again_ = false;
    // With no signed-in account, the round ends with nothing sent.
    const auto userId = signedIn_ ? signedIn_() : std::nullopt;
    if (!userId) break;
    while (true) {
      // Re-read on every pass, so changes added during an await are seen.
      auto kept = read(*userId);
      if (kept.empty()) break;
      // Another account's token would send it as that account's.
      if (signedIn_() != userId) break;
      ChangeAnswer answer;
      try {
        answer = co_await sync_.sendChange(kept.front().change, kept.front().madeAtMs);
      } catch (const platform::CancelledError&) {
        throw;
      } catch (...) {
        log::raw("[templates] change kept for a later try: " + describeError(std::current_exception()));
        // A send failure also cancels any requested repeat and ends the round; the kept changes
        // wait for the next one.
        again_ = false;
        break;
      }
      // If this object was destroyed during the await, it returns at once without touching
      // members.
      if (!alive) co_return;
      try {
        removeSent(*userId, kept.front().change);
      } catch (const std::exception& e) {
        log::raw(std::string("[templates] a sent change could not be forgotten: ") + e.what());
        // Stops the round, so a change that could not be removed is not sent again right away.
        break;
      }
      if (answer.tell) {
        toldAny = true;
        if (told_) told_(answer);
      }
    }
  } while (again_);
  sending_ = false;
  // afterTold runs once per round, after all sends, and only if some answer was told.
  if (toldAny && afterTold_) afterTold_();
}

}  // namespace tamlo::templates
