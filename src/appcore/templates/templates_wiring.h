// The templates services as the composition root creates them, and the
// calls the root page and the list screen make into them.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/task.h"
#include "templates/outbox_template_changes.h"
#include "templates/pending_purges.h"
#include "templates/stored_template_changes.h"
#include "templates/task_purge.h"
#include "templates/template_service.h"
#include "templates/template_sync.h"
#include "templates/trash_pane_state.h"

namespace tamlo {
class SyncService;
}
namespace tamlo::l10n {
class AppLocalizations;
}

namespace tamlo::templates {

class TemplatesServices {
 public:
  // Every dependency must outlive this. userId: the signed-in user, none
  // while signed out; taskSync records final deletions; outbox keeps the
  // template changes (none: the preference store does); outbox and sender
  // keep and send the final deletions (either none: deleted here only).
  TemplatesServices(platform::backend::RestClient& rest, platform::backend::StorageClient& storage,
                    platform::PreferenceStore& preferences, const TeamService& teams,
                    TaskBadgeService* badges, platform::Clock& clock,
                    std::function<std::optional<std::string>()> userId, SyncService& taskSync,
                    sync::Outbox* outbox = nullptr, sync::OutboxSender* sender = nullptr);
  TemplatesServices(const TemplatesServices&) = delete;
  TemplatesServices& operator=(const TemplatesServices&) = delete;

  TemplateService& store() { return store_; }
  TemplateSyncService& sync() { return sync_; }
  StoredTemplateChanges& changes() { return changes_; }
  TaskPurgeService& purge() { return purge_; }
  PendingPurges* purges() { return purges_.get(); }

  // The trash pane's final deletion: kept, then recorded with the task sync
  // and purged.
  FinalDeletion finalDeletion();
  // At start, after a sign-in and when the connection comes back: the
  // user's kept template changes go again (the outbox's sender runs the
  // purges). Never throws.
  void catchUp(const std::string& userId);
  // The user hears of template changes that did not land as made; the
  // templates are pulled after.
  void setTold(std::function<void(const ChangeAnswer&)> told);
  // The outbox's sender sends the template changes; what it refuses it tells.
  void registerWith(sync::OutboxSender& sender, std::function<const l10n::AppLocalizations&()> texts);

 private:
  std::function<std::optional<std::string>()> userId_;
  TemplateSyncService sync_;
  // Changes kept before the outbox existed still go from here.
  StoredTemplateChanges changes_;
  std::unique_ptr<OutboxTemplateChanges> outboxChanges_;
  TemplateService store_;
  TaskPurgeService purge_;
  std::unique_ptr<PendingPurges> purges_;
};

// What the user reads of a change that did not land as made.
std::string changeNotice(const l10n::AppLocalizations& texts, const ChangeAnswer& answer);

// After an initial sync whose pull succeeded: pulls the templates; a failure
// is logged as non-fatal.
platform::Task<void> pullTemplatesAfterSync(TemplateService& store);

}  // namespace tamlo::templates
