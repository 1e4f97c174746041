// The templates tree of the current user (or of the signed-out state): kept
// as one document in the preference store and, while a user is signed in,
// pushed on every save and replaced by pulls. Screens mutate root() in place
// and then call save().
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/change_notifier.h"
#include "platform/task.h"
#include "tree/todo_node.h"

namespace tamlo::platform {
class Clock;
class PreferenceStore;
}  // namespace tamlo::platform

namespace tamlo::templates {

class TemplateSyncService;

class TemplateService : public ChangeNotifier {
 public:
  static constexpr const char* kKeyPrefix = "velkanstrom.templates.v1.";
  static constexpr const char* kSignedOutKey = "velkanstrom.templates.v1.anon";
  static constexpr const char* kLegacyKey = "velkanstrom.templates.v1";

  // sync may be null (nothing is pushed or pulled); clock stamps the copies
  // of unreadable documents.
  TemplateService(platform::PreferenceStore& preferences, TemplateSyncService* sync, platform::Clock& clock);

  static std::string keyFor(const std::optional<std::string>& userId);

  const TodoNodePtr& root() const { return root_; }
  const std::optional<std::string>& userId() const { return userId_; }

  // Makes userId current and reads its tree (moving the legacy document to
  // its key when that is empty). A document that does not read is copied
  // aside under its key + ".corrupt." + epoch ms and a fresh root is used;
  // while it could not be copied, saves leave it alone. Notifies.
  void load(std::optional<std::string> userId);
  // Stores the tree, notifies and, with a user, starts a push without
  // waiting. False (logged) when the local write failed.
  bool save();
  // Sends the tree; a failure is logged, never thrown.
  platform::Task<void> pushRemote();
  // Replaces the tree with the server's when the pull gives one and the tree
  // was not edited (saved) while the pull ran: a local edit is kept and its
  // queued push sends it. A call while a pull for the same load runs waits
  // for that one instead of pulling again. A failed store write is thrown
  // (to the caller that started the pull).
  platform::Task<void> pullRemoteAndApply();
  // Pulls unless a pull went through since the last load (applied, or the
  // server held nothing): for the templates pane becoming active, so that a
  // device that has not pulled does not send an old tree over newer edits.
  // Safe at any time; signed out it does nothing. Pulls again when the
  // user's teams changed since the last pull.
  platform::Task<void> pullOnceBeforeEditing();
  bool pulledSinceLoad() const { return pulled_; }

  // Raised by every save: tells a pull whether the tree changed under it.
  uint64_t generation() const { return generation_; }

 private:
  // The pull under way and the callers that joined it.
  struct PullRun {
    uint64_t load = 0;
    std::vector<platform::Completion<void>> joined;
  };
  platform::Task<void> pullAndApply(std::string userId);
  std::optional<std::string> readStored(const std::string& key);
  void keepAside(const std::string& key, const std::string& text);

  platform::PreferenceStore& preferences_;
  TemplateSyncService* sync_;
  platform::Clock& clock_;
  std::optional<std::string> userId_;
  TodoNodePtr root_;
  uint64_t generation_ = 0;
  // Raised by every load: a pull joins only a run of the same load.
  uint64_t loads_ = 0;
  std::shared_ptr<PullRun> running_;
  bool pulled_ = false;
  // An unreadable document that could not be copied aside is never overwritten.
  bool holding_ = false;
};

}  // namespace tamlo::templates
