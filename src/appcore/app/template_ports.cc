/*
 * Wires the template store into the root sync ports and into a connection listener. Each lambda
 * captures the store by reference and acts only when the store follows the given user. Pulls run
 * as spawned tasks named "templates".
 */
#include "app/template_ports.h"

#include <memory>

#include "platform/log.h"
#include "sync/connection_service.h"
#include "templates/template_service.h"
#include "templates/templates_wiring.h"

namespace tamlo {
namespace {

void pullFor(templates::TemplateService& store, const CatchUp& catchUp, const std::string& userId) {
  // A pull for a user the templates no longer follow would be dropped anyway.
  if (store.userId() != userId) return;
  // The catch-up runs right after the pull is spawned, not after the pull has finished.
  platform::spawn(templates::pullTemplatesAfterSync(store), "templates");
  if (catchUp) catchUp(userId);
}

platform::Task<void> pullAfterChange(templates::TemplateService& store) {
  try {
    // Cancellation is rethrown so the spawned task can stop. Any other failure is logged and
    // swallowed.
    co_await store.pullAfterChangeElsewhere();
  } catch (const platform::CancelledError&) {
    throw;
  } catch (...) {
    log::raw("[templates] pull after a change elsewhere failed: " + describeError(std::current_exception()));
  }
}

}  // namespace

void addTemplatePorts(RootSyncPorts& ports, templates::TemplateService& store, CatchUp catchUp) {
  // Loading again would drop a pull under way and forget it ran.
  ports.loadTemplates = [&store](std::optional<std::string> userId) {
    if (store.userId() != userId) store.load(std::move(userId));
  };
  ports.pullTemplates = [&store, catchUp](std::string userId) { pullFor(store, catchUp, userId); };
  ports.templatesChangedElsewhere = [&store](std::string userId) {
    if (store.userId() != userId) return;
    platform::spawn(pullAfterChange(store), "templates");
  };
  ports.templateWrittenHere = [&store](const nlohmann::json& row) { return store.wroteHere(row); };
}

ListenerSubscription watchConnectionForTemplates(ConnectionService& connection,
                                                 templates::TemplateService& store, CatchUp catchUp) {
  // The shared flag keeps its value across calls of the copied listener. It starts from the
  // current state, so an already-online connection does not count as a return.
  auto wasOnline = std::make_shared<bool>(connection.isOnline());
  return ListenerSubscription(connection, [&connection, &store, catchUp, wasOnline] {
    // Only a change from offline to online pulls; repeated online notifications do nothing.
    const bool cameBack = connection.isOnline() && !*wasOnline;
    *wasOnline = connection.isOnline();
    if (cameBack && store.userId()) pullFor(store, catchUp, *store.userId());
  });
}

}  // namespace tamlo
