/*
 * Routes JSON calls and events between named channels. Each channel's registrar holds one method
 * handler and the events no listener has heard yet. An invocation reaches the handler together
 * with a responder, whose finish posts the reply to the main loop's idle queue, and a shared alive
 * flag lets replies that outlive the registry be dropped. Listeners subscribe by channel name and
 * receive any queued events when they subscribe.
 */
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine_internal.h"

struct _TamloRegistrar {
  TamloRegistry* registry = nullptr;
  std::string name;
  TamloMethodHandler handler = nullptr;
  gpointer handlerData = nullptr;
  GDestroyNotify handlerDestroy = nullptr;
  std::vector<std::string> queuedEvents;  // emitted before anyone listened
  // Runs the current handler's destroy notify when the registry, which owns the registrar, is
  // deleted.
  ~_TamloRegistrar() {
    if (handlerDestroy) handlerDestroy(handlerData);
  }
};

namespace {
struct Listener {
  gulong id;
  std::string channel;
  TamloEventCallback callback;
  gpointer data;
};
}  // namespace

struct _TamloRegistry {
  GtkWidget* view = nullptr;
  std::map<std::string, std::unique_ptr<_TamloRegistrar>> registrars;
  std::vector<Listener> listeners;
  gulong nextListener = 1;
  // Incremented on free, so replies racing a torn-down registry are dropped.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

struct _TamloResponder {
  std::shared_ptr<bool> alive;
  TamloReplyCallback callback;
  gpointer data;
};

namespace {

struct PendingReply {
  std::shared_ptr<bool> alive;
  TamloReplyCallback callback;
  gpointer data;
  gboolean ok;
  std::string result;
};

gboolean deliverReply(gpointer p) {
  // Takes ownership, so the reply is freed whether or not its callback runs.
  std::unique_ptr<PendingReply> reply(static_cast<PendingReply*>(p));
  if (*reply->alive && reply->callback) reply->callback(reply->ok, reply->result.c_str(), reply->data);
  return G_SOURCE_REMOVE;
}

void postReply(std::shared_ptr<bool> alive, TamloReplyCallback cb, gpointer data, gboolean ok,
               std::string result) {
  auto* reply = new PendingReply{std::move(alive), cb, data, ok, std::move(result)};
  // Replies, errors included, always arrive from the idle queue and never inside the call that
  // made them.
  g_idle_add(deliverReply, reply);
}

std::string errorJson(const char* code, const std::string& message) {
  // Codes and messages here are our own fixed ASCII texts.
  return std::string("{\"code\":\"") + code + "\",\"message\":\"" + message + "\"}";
}

}  // namespace

TamloRegistry* tamlo_registry_new(GtkWidget* view) {
  auto* r = new _TamloRegistry();
  r->view = view;
  return r;
}

void tamlo_registry_free(TamloRegistry* registry) {
  if (!registry) return;
  *registry->alive = false;
  delete registry;
}

TamloRegistrar* tamlo_registry_get_registrar(TamloRegistry* registry, const char* name) {
  // Looked up, or created on first use, so each name maps to one registrar for the registry's
  // life.
  auto& slot = registry->registrars[name];
  if (!slot) {
    slot = std::make_unique<_TamloRegistrar>();
    slot->registry = registry;
    slot->name = name;
  }
  return slot.get();
}

void tamlo_registrar_unref(TamloRegistrar*) {
  // The registry owns registrars for its whole life; unref only ends the
  // caller's use.
}

void tamlo_registrar_set_handler(TamloRegistrar* registrar, TamloMethodHandler handler, gpointer user_data,
                                 GDestroyNotify destroy) {
  // The previous handler's data is released before the handler is replaced.
  if (registrar->handlerDestroy) registrar->handlerDestroy(registrar->handlerData);
  registrar->handler = handler;
  registrar->handlerData = user_data;
  registrar->handlerDestroy = destroy;
}

GtkWidget* tamlo_registrar_get_view(TamloRegistrar* registrar) {
  return registrar->registry->view;
}

void tamlo_registrar_emit(TamloRegistrar* registrar, const char* event_json) {
  TamloRegistry* registry = registrar->registry;
  bool delivered = false;
  // Copy: a callback may add or remove listeners.
  std::vector<Listener> targets;
  // A listener removed by an earlier callback still gets this event, because the list was copied
  // first.
  for (const auto& l : registry->listeners)
    if (l.channel == registrar->name) targets.push_back(l);
  for (const auto& l : targets) {
    l.callback(event_json, l.data);
    delivered = true;
  }
  // With no listener the event waits in the queue; a null event is stored as the text null.
  if (!delivered) registrar->queuedEvents.emplace_back(event_json ? event_json : "null");
}

void tamlo_responder_finish(TamloResponder* responder, gboolean ok, const char* result_json) {
  if (!responder) return;
  postReply(responder->alive, responder->callback, responder->data, ok, result_json ? result_json : "null");
  // The responder is deleted here, so each one can be finished only once.
  delete responder;
}

void tamlo_registry_invoke(TamloRegistry* registry, const char* channel, const char* method,
                           const char* args_json, TamloReplyCallback callback, gpointer user_data) {
  auto it = registry->registrars.find(channel ? channel : "");
  // A registered channel without a handler counts as missing.
  if (it == registry->registrars.end() || !it->second->handler) {
    postReply(registry->alive, callback, user_data, FALSE,
              errorJson("no_channel", "no extension serves this channel"));
    return;
  }
  // The handler owns the responder until it calls tamlo_responder_finish.
  auto* responder = new _TamloResponder{registry->alive, callback, user_data};
  it->second->handler(method ? method : "", args_json ? args_json : "{}", responder, it->second->handlerData);
}

gulong tamlo_registry_listen(TamloRegistry* registry, const char* channel, TamloEventCallback callback,
                             gpointer user_data) {
  gulong id = registry->nextListener++;
  registry->listeners.push_back(Listener{id, channel, callback, user_data});
  auto it = registry->registrars.find(channel);
  if (it != registry->registrars.end() && !it->second->queuedEvents.empty()) {
    // Moved out before delivery, so only this listener receives the backlog, in the order it was
    // emitted.
    auto queued = std::move(it->second->queuedEvents);
    it->second->queuedEvents.clear();
    for (const auto& e : queued) callback(e.c_str(), user_data);
  }
  return id;
}

void tamlo_registry_unlisten(TamloRegistry* registry, gulong id) {
  // An unknown id removes nothing.
  std::erase_if(registry->listeners, [id](const Listener& l) { return l.id == id; });
}

gboolean tamlo_registry_has_channel(TamloRegistry* registry, const char* channel) {
  auto it = registry->registrars.find(channel ? channel : "");
  return it != registry->registrars.end() && it->second->handler != nullptr;
}
