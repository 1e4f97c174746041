// Keeps a signed-in user's templates tree in the backend tables templates
// (one row per node) and template_trash (one row per trash entry). Changes go
// one row at a time, each over the revision it was made from; a pull reads
// both tables and builds the whole tree, with the changes not sent yet laid
// over it. The rows as last saved (the shadow the next save diffs against)
// live in one preference key per user.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "platform/task.h"
#include "sync/sync_chain.h"
#include "templates/template_changes.h"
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

// What the server said to one change.
struct ChangeAnswer {
  enum class Kind {
    applied,  // written (merged where it had to be)
    dropped,  // the template went or changed elsewhere and that side stays
    refused,  // the server refuses the row (rights): it never will take it
  };
  Kind kind = Kind::applied;
  // The user is told: a field both sides changed kept the other side's value,
  // or the change was dropped.
  bool tell = false;
  bool deletedElsewhere = false;
  // The template's title, for the message.
  std::string title;
};

class TemplateSyncService {
 public:
  static constexpr const char* kShadowKeyPrefix = "velkanstrom.template_sync.shadow.";
  // What earlier versions kept; removed with the shadow.
  static constexpr const char* kKnownRowsKeyPrefix = "velkanstrom.template_sync.known_rows.";
  static constexpr const char* kKnownIdsKeyPrefix = "velkanstrom.template_sync.known_ids.";
  static constexpr const char* kKnownTrashIdsKeyPrefix = "velkanstrom.template_sync.known_trash_ids.";
  // Stale answers met by one change before it is kept for a later try.
  static constexpr int kMergeRounds = 4;

  TemplateSyncService(platform::backend::RestClient& rest, platform::PreferenceStore& preferences,
                      const TeamService& teams);
  TemplateSyncService(const TemplateSyncService&) = delete;
  TemplateSyncService& operator=(const TemplateSyncService&) = delete;

  // The rebuilt tree, with the changes pending() gives when the rows came
  // laid over them, and the shadow it stands for; a result without a root
  // when neither table holds a live row in the user's scope and nothing is
  // pending; none when anything failed (logged). Writes nothing: the caller
  // stores the shadow once the tree is applied.
  platform::Task<std::optional<PulledTemplateTree>> pullAndReconstruct(
      std::string userId, std::function<std::vector<TemplateChange>()> pending = {});

  // Sends one change under the client's session; stale answers are merged
  // and sent again. Throws on a network failure or a server error (the
  // change is kept and sent later).
  platform::Task<ChangeAnswer> sendChange(TemplateChange change, int64_t madeAtMs);

  // The rows as last saved; empty when nothing (readable) is stored.
  TemplateShadow shadow(const std::string& userId) const;
  // False (logged) when the store refused the write.
  bool storeShadow(const std::string& userId, const TemplateShadow& shadow);
  // Forgets what the installation saw for the user: for a tree that was lost
  // or started afresh, so that its next save retires nothing.
  void forgetKnown(const std::string& userId);
  bool isBusy() const { return chain_.isBusy(); }
  const TeamService& teams() const { return teams_; }
  // The user's teams differ from those the last read pull covered: a team
  // joined since brings templates that pull never asked for.
  bool teamsChangedSincePull() const;

 private:
  platform::Task<std::optional<PulledTemplateTree>> pullImpl(
      std::string userId, std::function<std::vector<TemplateChange>()> pending);

  platform::backend::RestClient& rest_;
  platform::PreferenceStore& preferences_;
  const TeamService& teams_;
  std::optional<std::vector<std::string>> pulledTeamIds_;
  sync::JobChain chain_{"template-sync"};
};

}  // namespace tamlo::templates
