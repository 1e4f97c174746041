// The templates' part of the root page's sync: they follow the signed-in
// user (none: the signed-out templates), and they are pulled (and whatever
// else must catch up, such as kept purges, runs) after every initial sync
// whose pull succeeded, whenever the connection comes back and when another
// device changed them.
#pragma once

#include <functional>
#include <string>

#include "app/root_sync_orchestrator.h"
#include "platform/change_notifier.h"

namespace tamlo::templates {
class TemplateService;
}

namespace tamlo {

class ConnectionService;

// Runs with the user once the backend is reached again (optional).
using CatchUp = std::function<void(const std::string& userId)>;

// store must outlive the ports.
void addTemplatePorts(RootSyncPorts& ports, templates::TemplateService& store, CatchUp catchUp = {});

// The same when the connection turns online. Everything given must outlive
// the subscription.
ListenerSubscription watchConnectionForTemplates(ConnectionService& connection,
                                                 templates::TemplateService& store, CatchUp catchUp = {});

}  // namespace tamlo
