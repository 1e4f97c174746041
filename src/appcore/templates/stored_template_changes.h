// Template changes kept in the preference store, per account, from the save
// that made them until the server took them (or refused them and the user
// was told). Sent in order, one at a time, under the signed-in account only;
// a network failure stops the round and keeps everything for the next one
// (after the next save, at start, when the connection comes back).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/task.h"
#include "templates/template_changes.h"
#include "templates/template_service.h"
#include "templates/template_sync.h"

namespace tamlo::platform {
class Clock;
class PreferenceStore;
}  // namespace tamlo::platform

namespace tamlo::templates {

class StoredTemplateChanges : public TemplateChangeQueue {
 public:
  static constexpr const char* kKeyPrefix = "velkanstrom.template_changes.";

  // Everything given must outlive this. signedIn: the account the backend
  // client is signed in as (none: nobody).
  StoredTemplateChanges(platform::PreferenceStore& preferences, platform::Clock& clock,
                        TemplateSyncService& sync, std::function<std::optional<std::string>()> signedIn);

  void add(const std::string& userId, const TemplateChange& change) override;
  std::vector<TemplateChange> pending(const std::string& userId) const override;

  // Sends the signed-in account's changes; a call while a round runs makes
  // that round go on with what came meanwhile. Never throws.
  platform::Task<void> send();
  // Told of every answer the user must hear (merged with a loss, dropped,
  // refused); afterTold runs once the round ended, for a pull.
  void setListeners(std::function<void(const ChangeAnswer&)> told, std::function<void()> afterTold);
  // Starts a round in the background.
  void kick();
  bool busy() const { return sending_; }

 private:
  struct Kept {
    TemplateChange change;
    int64_t madeAtMs = 0;
  };
  std::vector<Kept> read(const std::string& userId) const;
  void write(const std::string& userId, const std::vector<Kept>& kept);
  void removeSent(const std::string& userId, const TemplateChange& sent);

  platform::PreferenceStore& preferences_;
  platform::Clock& clock_;
  TemplateSyncService& sync_;
  std::function<std::optional<std::string>()> signedIn_;
  std::function<void(const ChangeAnswer&)> told_;
  std::function<void()> afterTold_;
  bool sending_ = false;
  bool again_ = false;
  platform::Lifetime lifetime_;
};

}  // namespace tamlo::templates
