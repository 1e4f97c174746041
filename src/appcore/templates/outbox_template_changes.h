// Template changes through the app's outbox: kind "template_rows", key = the
// template id, payload = the change. The sender's handler sends each over
// its base revision; a change that did not land as made is told to the user
// as a refusal (it leaves the outbox either way) and the templates are pulled.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "sync/outbox.h"
#include "sync/outbox_sender.h"
#include "templates/template_service.h"
#include "templates/template_sync.h"

namespace tamlo::l10n {
class AppLocalizations;
}

namespace tamlo::templates {

class OutboxTemplateChanges : public TemplateChangeQueue {
 public:
  static constexpr const char* kKind = "template_rows";

  // Everything given must outlive this.
  OutboxTemplateChanges(sync::Outbox& outbox, platform::Clock& clock) : outbox_(outbox), clock_(clock) {}

  void add(const std::string& userId, const TemplateChange& change) override;
  std::vector<TemplateChange> pending(const std::string& userId) const override;

 private:
  sync::Outbox& outbox_;
  platform::Clock& clock_;
};

// Registers the kind's handler. afterTold runs after a change the user was
// told of (for a pull).
void registerTemplateChanges(sync::OutboxSender& sender, TemplateSyncService& sync,
                             std::function<const l10n::AppLocalizations&()> texts,
                             std::function<void()> afterTold);

}  // namespace tamlo::templates
