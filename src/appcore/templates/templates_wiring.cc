// The templates services' composition.
#include "templates/templates_wiring.h"

#include "l10n/app_localizations.h"
#include "platform/log.h"
#include "sync/sync_service.h"

namespace tamlo::templates {

// Members are built in declaration order: sync_ comes before changes_ and store_, which hold it,
// and userId_ comes before changes_ and purge_, which are given the member. With an outbox, store_
// queues its changes there; without one, it queues them in changes_ in the preference store.
TemplatesServices::TemplatesServices(platform::backend::RestClient& rest,
                                     platform::backend::StorageClient& storage,
                                     platform::PreferenceStore& preferences, const TeamService& teams,
                                     TaskBadgeService* badges, platform::Clock& clock,
                                     std::function<std::optional<std::string>()> userId,
                                     SyncService& taskSync, sync::Outbox* outbox, sync::OutboxSender* sender)
    : userId_(std::move(userId)),
      sync_(rest, preferences, teams),
      changes_(preferences, clock, sync_, userId_),
      outboxChanges_(outbox ? std::make_unique<OutboxTemplateChanges>(*outbox, clock) : nullptr),
      store_(preferences, &sync_, clock,
             outboxChanges_ ? static_cast<TemplateChangeQueue*>(outboxChanges_.get()) : &changes_),
      purge_(rest, storage, badges, userId_) {
  // Unless there is both an outbox and a sender, purges_ stays null and finalDeletion hands out no
  // purges, so task deletions stay local.
  if (!outbox || !sender) return;
  purges_ = std::make_unique<PendingPurges>(
      *outbox, *sender, clock,
      [&taskSync](std::string user, std::map<std::string, PendingDeletion> entries) {
        return taskSync.recordPendingDeletions(std::move(user), std::move(entries));
      },
      [this](std::string user, std::vector<std::string> taskIds) {
        return purge_.purgeFor(std::move(user), std::move(taskIds));
      });
  // Purges an earlier version kept in the preference store are not lost.
  purges_->carryOver(preferences);
}

FinalDeletion TemplatesServices::finalDeletion() {
  return {userId_, purges_.get()};
}

void TemplatesServices::catchUp(const std::string&) {
  // The argument is unused; changes_ was given userId_ at construction.
  changes_.kick();
}

void TemplatesServices::registerWith(sync::OutboxSender& sender,
                                     std::function<const l10n::AppLocalizations&()> texts) {
  // The pull is spawned detached and captures this, so these services must outlive the sender's
  // callbacks.
  registerTemplateChanges(sender, sync_, std::move(texts),
                          [this] { platform::spawn(pullTemplatesAfterSync(store_), "templates"); });
}

void TemplatesServices::setTold(std::function<void(const ChangeAnswer&)> told) {
  changes_.setListeners(std::move(told),
                        [this] { platform::spawn(pullTemplatesAfterSync(store_), "templates"); });
}

std::string changeNotice(const l10n::AppLocalizations& texts, const ChangeAnswer& answer) {
  // A refusal wins over deletedElsewhere; every other answer the user is told of reads as changed
  // elsewhere.
  if (answer.kind == ChangeAnswer::Kind::refused) return texts.templateRefused(answer.title);
  if (answer.deletedElsewhere) return texts.templateDeletedElsewhere(answer.title);
  return texts.templateChangedElsewhere(answer.title);
}

platform::Task<void> pullTemplatesAfterSync(TemplateService& store) {
  try {
    co_await store.pullRemoteAndApply();
  } catch (const platform::CancelledError&) {
    throw;
  } catch (...) {
    log::raw("[sync] template pull failed (non-fatal): " + describeError(std::current_exception()));
  }
}

}  // namespace tamlo::templates
