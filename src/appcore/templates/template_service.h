// The templates tree of the current user (or of the signed-out state): kept
// as one document in the preference store and, while a user is signed in,
// every save queues the rows that changed (the queue sends them) and pulls
// replace the tree, with the changes not sent yet laid over it. Screens
// mutate root() in place and then call save().
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/change_notifier.h"
#include "platform/task.h"
#include "tree/todo_node.h"

namespace tamlo::platform {
class Clock;
class PreferenceStore;
}  // namespace tamlo::platform

namespace tamlo::templates {

class TemplateSyncService;
struct TemplateChange;

// Where a save's changes wait until the backend took them or refused them.
class TemplateChangeQueue {
 public:
  virtual ~TemplateChangeQueue() = default;
  // Durable when it returns; throws when the change could not be kept.
  virtual void add(const std::string& userId, const TemplateChange& change) = 0;
  // The user's changes not yet taken, in the order they were made.
  virtual std::vector<TemplateChange> pending(const std::string& userId) const = 0;
};

class TemplateService : public ChangeNotifier {
 public:
  static constexpr const char* kKeyPrefix = "velkanstrom.templates.v1.";
  static constexpr const char* kSignedOutKey = "velkanstrom.templates.v1.anon";
  static constexpr const char* kLegacyKey = "velkanstrom.templates.v1";

  // sync and queue may be null (nothing is sent or pulled); clock stamps the
  // copies of unreadable documents.
  TemplateService(platform::PreferenceStore& preferences, TemplateSyncService* sync, platform::Clock& clock,
                  TemplateChangeQueue* queue = nullptr);

  static std::string keyFor(const std::optional<std::string>& userId);

  const TodoNodePtr& root() const { return root_; }
  const std::optional<std::string>& userId() const { return userId_; }

  // Makes userId current and reads its tree (moving the legacy document to
  // its key when that is empty). A document that does not read is copied
  // aside under its key + ".corrupt." + epoch ms and a fresh root is used;
  // while it could not be copied, saves leave it alone. Notifies.
  void load(std::optional<std::string> userId);
  // With a user, first queues the rows that changed since the last save;
  // then stores the tree and notifies. False (logged) when the local write
  // failed.
  bool save();
  // Replaces the tree with the server's when the pull gives one and the tree
  // was not edited (saved) while the pull ran: a local edit is kept and its
  // queued changes send it. A call while a pull for the same load runs waits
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
  // After another device changed the templates: pulls, and pulls again
  // (a few times) while a local edit sets the pulled tree aside, so the
  // change is not left out until the next start. Throws as the pull does.
  platform::Task<void> pullAfterChangeElsewhere();
  // Whether a changed row (as the server holds it) was written from here:
  // its revision is one this process made.
  bool wroteHere(const nlohmann::json& row) const;

  // Raised by every save: tells a pull whether the tree changed under it.
  uint64_t generation() const { return generation_; }

 private:
  // The pull under way and the callers that joined it.
  struct PullRun {
    uint64_t load = 0;
    std::vector<platform::Completion<void>> joined;
  };
  // False when a change left the queue while the rows came (nothing applied).
  platform::Task<bool> pullAndApply(std::string userId);
  // Queues what the tree holds that the rows last saved do not.
  void queueChanges();
  void rememberRev(const TemplateChange& change);
  std::optional<std::string> readStored(const std::string& key);
  void keepAside(const std::string& key, const std::string& text);

  platform::PreferenceStore& preferences_;
  TemplateSyncService* sync_;
  platform::Clock& clock_;
  TemplateChangeQueue* queue_;
  std::optional<std::string> userId_;
  TodoNodePtr root_;
  uint64_t generation_ = 0;
  // Raised by every load: a pull joins only a run of the same load.
  uint64_t loads_ = 0;
  // Raised by every pull whose tree was set aside for a local edit.
  uint64_t setAside_ = 0;
  // The revisions of the latest changes made here, oldest first.
  std::deque<std::string> ownRevOrder_;
  std::unordered_set<std::string> ownRevs_;
  std::shared_ptr<PullRun> running_;
  bool pulled_ = false;
  // An unreadable document that could not be copied aside is never overwritten.
  bool holding_ = false;
};

}  // namespace tamlo::templates
