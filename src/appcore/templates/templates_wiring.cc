// The templates services' composition.
#include "templates/templates_wiring.h"

#include "platform/log.h"
#include "sync/sync_service.h"

namespace tamlo::templates {

TemplatesServices::TemplatesServices(platform::backend::RestClient& rest,
                                     platform::backend::StorageClient& storage,
                                     platform::PreferenceStore& preferences, const TeamService& teams,
                                     TaskBadgeService* badges, platform::Clock& clock,
                                     std::function<std::optional<std::string>()> userId)
    : userId_(std::move(userId)),
      sync_(rest, preferences, teams),
      store_(preferences, &sync_, clock),
      purge_(rest, storage, badges, userId_) {}

FinalDeletion TemplatesServices::finalDeletion(SyncService& taskSync) {
  return {userId_,
          [&taskSync](std::string userId, std::map<std::string, PendingDeletion> entries) {
            return taskSync.recordPendingDeletions(std::move(userId), std::move(entries));
          },
          [this](std::vector<std::string> taskIds) {
            platform::spawn(purge_.purgeTasks(std::move(taskIds)), "purge");
          }};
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
