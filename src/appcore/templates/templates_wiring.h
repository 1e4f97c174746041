// The templates services as the composition root creates them, and the
// calls the root page and the list screen make into them.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "platform/task.h"
#include "templates/task_purge.h"
#include "templates/template_service.h"
#include "templates/template_sync.h"
#include "templates/trash_pane_state.h"

namespace tamlo {
class SyncService;
}

namespace tamlo::templates {

class TemplatesServices {
 public:
  // Every dependency must outlive this. userId: the signed-in user, none
  // while signed out.
  TemplatesServices(platform::backend::RestClient& rest, platform::backend::StorageClient& storage,
                    platform::PreferenceStore& preferences, const TeamService& teams,
                    TaskBadgeService* badges, platform::Clock& clock,
                    std::function<std::optional<std::string>()> userId);
  TemplatesServices(const TemplatesServices&) = delete;
  TemplatesServices& operator=(const TemplatesServices&) = delete;

  TemplateService& store() { return store_; }
  TaskPurgeService& purge() { return purge_; }

  // The trash pane's final deletion: the task sync records the pending
  // deletions, then this purge starts without being waited for.
  FinalDeletion finalDeletion(SyncService& taskSync);

 private:
  std::function<std::optional<std::string>()> userId_;
  TemplateSyncService sync_;
  TemplateService store_;
  TaskPurgeService purge_;
};

// After an initial sync whose pull succeeded: pulls the templates; a failure
// is logged as non-fatal.
platform::Task<void> pullTemplatesAfterSync(TemplateService& store);

}  // namespace tamlo::templates
