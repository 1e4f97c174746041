// The templates' kind of the outbox.
#include "templates/outbox_template_changes.h"

#include "platform/clock.h"
#include "platform/log.h"
#include "templates/templates_wiring.h"

namespace tamlo::templates {

// Each change becomes its own outbox entry under the user's account, keyed by template id and
// holding the change as JSON. Its madeAtMs, the time it was added, is later handed to sendChange.
void OutboxTemplateChanges::add(const std::string& userId, const TemplateChange& change) {
  sync::OutboxEntry entry;
  entry.account = userId;
  entry.kind = kKind;
  entry.key = change.id;
  entry.payload = change.toJson().dump();
  entry.madeAtMs = clock_.nowMs();
  outbox_.add(entry);
}

std::vector<TemplateChange> OutboxTemplateChanges::pending(const std::string& userId) const {
  std::vector<TemplateChange> out;
  // Only this kind's entries for the account are read back. One that fails to parse is logged and
  // skipped, so the rest are still returned.
  for (const auto& e : outbox_.pending(userId, kKind)) {
    try {
      out.push_back(TemplateChange::fromJson(Row::parse(e.payload)));
    } catch (const std::exception& err) {
      log::raw(std::string("[templates] a kept change does not read: ") + err.what());
    }
  }
  return out;
}

void registerTemplateChanges(sync::OutboxSender& sender, TemplateSyncService& sync,
                             std::function<const l10n::AppLocalizations&()> texts,
                             std::function<void()> afterTold) {
  sender.registerKind(
      OutboxTemplateChanges::kKind,
      [&sync, texts, afterTold](const sync::OutboxEntry& entry) -> platform::Task<sync::SendResult> {
        TemplateChange change;
        try {
          change = TemplateChange::fromJson(Row::parse(entry.payload));
        } catch (const std::exception& e) {
          // It never will read: dropped, said in the log only (no title to name).
          log::raw(std::string("[templates] a kept change does not read, dropped: ") + e.what());
          co_return sync::SendResult{sync::SendOutcome::Acknowledged, {}};
        }
        ChangeAnswer answer = co_await sync.sendChange(std::move(change), entry.madeAtMs);
        // No tell flag: the server took it as made, so it is acknowledged and leaves the outbox.
        // Otherwise afterTold runs first, then the refusal carries the notice built from the
        // answer.
        if (!answer.tell) co_return sync::SendResult{sync::SendOutcome::Acknowledged, {}};
        if (afterTold) afterTold();
        co_return sync::SendResult{sync::SendOutcome::Refused, changeNotice(texts(), answer)};
      });
}

}  // namespace tamlo::templates
