// The templates' part of the root page's sync: they follow the signed-in
// user (none: the signed-out templates) and are pulled after every initial
// sync whose pull succeeded. Their pushes follow each save on their own.
#pragma once

#include "app/root_sync_orchestrator.h"

namespace tamlo::templates {
class TemplateService;
}

namespace tamlo {

// store must outlive the ports.
void addTemplatePorts(RootSyncPorts& ports, templates::TemplateService& store);

}  // namespace tamlo
