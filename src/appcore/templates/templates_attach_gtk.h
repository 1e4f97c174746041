// Templates and their trash wired into the running app: the services over
// the backend, their sends through the outbox, and the user told of changes
// that did not land as made.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "templates/templates_wiring.h"

namespace tamlo::templates {

struct TemplatesAttachDependencies {
  platform::backend::RestClient& rest;
  platform::backend::StorageClient& storage;
  platform::PreferenceStore& preferences;
  const TeamService& teams;
  TaskBadgeService* badges = nullptr;
  platform::Clock& clock;
  std::function<std::optional<std::string>()> userId;
  SyncService& taskSync;
  sync::Outbox* outbox = nullptr;
  sync::OutboxSender& sender;
  // A snack bar with this text.
  std::function<void(std::string text)> tell;
};

// Loads the signed-in user's templates.
std::unique_ptr<TemplatesServices> attachTemplates(TemplatesAttachDependencies deps);

}  // namespace tamlo::templates
