#include "app/template_ports.h"

#include "templates/template_service.h"
#include "templates/templates_wiring.h"

namespace tamlo {

void addTemplatePorts(RootSyncPorts& ports, templates::TemplateService& store) {
  // Loading again would drop a pull under way and forget it ran.
  ports.loadTemplates = [&store](std::optional<std::string> userId) {
    if (store.userId() != userId) store.load(std::move(userId));
  };
  // A pull for a user the templates no longer follow would be dropped anyway.
  ports.pullTemplates = [&store](std::string userId) {
    if (store.userId() == userId) platform::spawn(templates::pullTemplatesAfterSync(store), "templates");
  };
}

}  // namespace tamlo
