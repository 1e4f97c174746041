// Keeps a signed-in user's templates tree in the backend tables templates
// (one row per node) and template_trash (one row per trash entry). A push
// sends the whole tree and retires, with tombstones, the rows of templates
// that went; a pull reads both tables and builds the whole tree. Both run one
// after another on the service's own chain. What the installation last saw
// of the server's rows lives in one preference key per user, written after a
// push went through, or by the store once a pulled tree was applied.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "platform/task.h"
#include "sync/sync_chain.h"
#include "templates/template_rows.h"

namespace tamlo {
class TeamService;
namespace platform {
class PreferenceStore;
}
namespace platform::backend {
class RestClient;
}
}  // namespace tamlo

namespace tamlo::templates {

class TemplateSyncService {
 public:
  static constexpr const char* kKnownRowsKeyPrefix = "velkanstrom.template_sync.known_rows.";
  // The id lists an earlier version kept, read when the key above is missing.
  static constexpr const char* kKnownIdsKeyPrefix = "velkanstrom.template_sync.known_ids.";
  static constexpr const char* kKnownTrashIdsKeyPrefix = "velkanstrom.template_sync.known_trash_ids.";

  TemplateSyncService(platform::backend::RestClient& rest, platform::PreferenceStore& preferences,
                      const TeamService& teams);
  TemplateSyncService(const TemplateSyncService&) = delete;
  TemplateSyncService& operator=(const TemplateSyncService&) = delete;

  // The rebuilt tree and the rows it came from; a result without a root when
  // neither table holds a live row in the user's scope; none when anything
  // failed (logged). Writes nothing: the caller records the rows once the
  // tree is applied.
  platform::Task<std::optional<PulledTemplates>> pullAndReconstruct(std::string userId);
  // Records what a pull saw, after its tree was applied.
  void commitPulled(const std::string& userId, const KnownRows& known);

  // Sends the tree that currentRoot gives when the job's turn comes, unless
  // stillCurrent (when given) says the user is no longer the signed-in one.
  // Throws the first failure once every request settled; the known rows then
  // stay as they were.
  platform::Task<void> push(std::function<TodoNodePtr()> currentRoot, std::string userId,
                            std::function<bool()> stillCurrent = {});
  platform::Task<void> push(TodoNodePtr root, std::string userId);

  // Forgets what the installation saw for the user: for a tree that was
  // lost or started afresh, so that its next push retires nothing.
  void forgetKnown(const std::string& userId);
  // What the installation last saw; empty when nothing (readable) is stored.
  KnownRows knownRows(const std::string& userId) const;
  bool isBusy() const { return chain_.isBusy(); }
  // The user's teams differ from those the last read pull covered: a team
  // joined since brings templates that pull never asked for.
  bool teamsChangedSincePull() const;

 private:
  platform::Task<std::optional<PulledTemplates>> pullImpl(std::string userId);
  platform::Task<void> pushImpl(TodoNodePtr root, std::string userId);

  platform::backend::RestClient& rest_;
  platform::PreferenceStore& preferences_;
  const TeamService& teams_;
  std::optional<std::vector<std::string>> pulledTeamIds_;
  sync::JobChain chain_{"template-sync"};
};

}  // namespace tamlo::templates
