/*
 * Builds the templates services, hooks their sends and the notices of changes that did not land
 * into the running app, and only then loads the signed-in user's templates.
 */
#include "templates/templates_attach_gtk.h"

#include "l10n/app_texts.h"

namespace tamlo::templates {

std::unique_ptr<TemplatesServices> attachTemplates(TemplatesAttachDependencies deps) {
  auto templates =
      std::make_unique<TemplatesServices>(deps.rest, deps.storage, deps.preferences, deps.teams, deps.badges,
                                          deps.clock, deps.userId, deps.taskSync, deps.outbox, &deps.sender);
  templates->registerWith(deps.sender, []() -> const l10n::AppLocalizations& { return ui::texts(); });
  templates->setTold([tell = std::move(deps.tell)](const ChangeAnswer& answer) {
    // When tell is empty, the notice is dropped.
    if (tell) tell(changeNotice(ui::texts(), answer));
  });
  templates->store().load(deps.userId());
  return templates;
}

}  // namespace tamlo::templates
