#include "app/template_ports.h"

#include <memory>

#include "sync/connection_service.h"
#include "templates/template_service.h"
#include "templates/templates_wiring.h"

namespace tamlo {
namespace {

void pullFor(templates::TemplateService& store, const CatchUp& catchUp, const std::string& userId) {
  // A pull for a user the templates no longer follow would be dropped anyway.
  if (store.userId() != userId) return;
  platform::spawn(templates::pullTemplatesAfterSync(store), "templates");
  if (catchUp) catchUp(userId);
}

}  // namespace

void addTemplatePorts(RootSyncPorts& ports, templates::TemplateService& store, CatchUp catchUp) {
  // Loading again would drop a pull under way and forget it ran.
  ports.loadTemplates = [&store](std::optional<std::string> userId) {
    if (store.userId() != userId) store.load(std::move(userId));
  };
  ports.pullTemplates = [&store, catchUp](std::string userId) { pullFor(store, catchUp, userId); };
}

ListenerSubscription watchConnectionForTemplates(ConnectionService& connection,
                                                 templates::TemplateService& store, CatchUp catchUp) {
  auto wasOnline = std::make_shared<bool>(connection.isOnline());
  return ListenerSubscription(connection, [&connection, &store, catchUp, wasOnline] {
    const bool cameBack = connection.isOnline() && !*wasOnline;
    *wasOnline = connection.isOnline();
    if (cameBack && store.userId()) pullFor(store, catchUp, *store.userId());
  });
}

}  // namespace tamlo
