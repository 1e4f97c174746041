/*
 * Implements NotificationLayer over the desktop notification interface on the D-Bus session bus. A
 * shared LayerState holds the connection, the signal subscriptions and two maps between our
 * notification ids and the server's. Every coroutine takes its own shared pointer to that state,
 * so a call that finishes after the layer is gone still finds live state. initialize() has to set
 * the bus first, because call() throws until then. The action and close signals reach their
 * handlers through subscribe().
 */
#include "notifications/desktop_notification_layer.h"

#include <gio/gio.h>

#include <map>
#include <memory>
#include <vector>

#include "platform/log.h"

namespace tamlo {
namespace {

using platform::Task;

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kAppName = "velkanstrom tamlo";
constexpr int kCallTimeoutMs = 5000;

// Owns one reference to a reply variant and drops it at scope exit, also when the coroutine throws
// after the reply arrived.
struct VariantRef {
  GVariant* value = nullptr;
  ~VariantRef() {
    if (value) g_variant_unref(value);
  }
};

// What the layer knows; calls in flight hold it, so that one finishing
// after the layer has gone touches nothing freed.
struct LayerState {
  ~LayerState() {
    // Subscriptions are added only after the bus is set, so without a bus there is nothing to
    // unsubscribe.
    if (!bus) return;
    for (guint id : subscriptions) g_dbus_connection_signal_unsubscribe(bus, id);
    g_object_unref(bus);
  }
  struct Shown {
    int64_t id;
    std::optional<std::string> payload;
  };
  GDBusConnection* bus = nullptr;
  std::vector<guint> subscriptions;
  NotificationLayer::TapHandler onTap;
  std::map<int64_t, guint32> serverIds;  // our id -> the server's
  // Keyed by the server's id: maps each shown notification back to our id and its payload, for
  // taps and close signals.
  std::map<guint32, Shown> ours;
  bool bodyMarkup = false;

  // Drops the mapping in both directions; an unknown server id, such as one closed twice, is
  // ignored.
  void forget(guint32 serverId) {
    const auto shown = ours.find(serverId);
    if (shown == ours.end()) return;
    serverIds.erase(shown->second.id);
    ours.erase(shown);
  }
};
using StatePtr = std::shared_ptr<LayerState>;

Task<GVariant*> call(StatePtr state, const char* method, GVariant* args) {
  if (!state->bus) throw std::runtime_error("no session bus");
  GDBusConnection* bus = state->bus;
  // g_dbus_connection_call consumes a floating args variant, so callers pass a fresh g_variant_new
  // result and never free it.
  platform::AsyncResult r = co_await platform::gioCall([&](GAsyncReadyCallback cb, gpointer data) {
    g_dbus_connection_call(bus, kBusName, kPath, kInterface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
                           kCallTimeoutMs, nullptr, cb, data);
  });
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(bus, r.get(), &error);
  if (!reply) platform::throwGError(error);
  co_return reply;
}

void onActionInvoked(LayerState& state, GVariant* params) {
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) return;
  guint32 serverId = 0;
  const gchar* action = nullptr;
  g_variant_get(params, "(u&s)", &serverId, &action);
  const auto shown = state.ours.find(serverId);
  if (shown == state.ours.end() || !state.onTap) return;
  NotificationResponse response{.payload = shown->second.payload};
  // A click on the notification body arrives as the "default" action and leaves actionId unset;
  // any other key is reported as the action id.
  if (std::string_view(action) != "default") response.actionId = action;
  state.onTap(response);
}

void onClosed(LayerState& state, GVariant* params) {
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) return;
  guint32 serverId = 0, reason = 0;
  g_variant_get(params, "(uu)", &serverId, &reason);
  // The close reason is not looked at: every close drops the mapping.
  state.forget(serverId);
}

// Subscribes to one signal of the interface from any sender. The heap Hop carries the state
// pointer and handler into the C callback, and GIO frees it through the destroy notifier.
void subscribe(LayerState& state, const char* signal, void (*step)(LayerState&, GVariant*)) {
  struct Hop {
    LayerState* state;
    void (*step)(LayerState&, GVariant*);
  };
  // Unsubscribed when the state goes, so the hop never outlives it.
  state.subscriptions.push_back(g_dbus_connection_signal_subscribe(
      state.bus, nullptr, kInterface, signal, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
         gpointer data) {
        auto* hop = static_cast<Hop*>(data);
        hop->step(*hop->state, params);
      },
      new Hop{&state, step}, [](gpointer data) { delete static_cast<Hop*>(data); }));
}

Task<void> showOn(StatePtr state, LocalNotification n) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // Actions alternate key and label, so "default" is followed by its label.
  g_variant_builder_add(&actions, "s", "default");
  // The click on the notification itself; no other buttons.
  g_variant_builder_add(&actions, "s", n.openLabel.c_str());
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  const auto known = state->serverIds.find(n.id);
  // A replaces id of 0 asks for a new notification; a known id asks the server to replace the one
  // shown earlier under our same id.
  const guint32 replaces = known == state->serverIds.end() ? 0 : known->second;
  const std::string body = notificationBody(n.body, state->bodyMarkup);
  // Arguments: app name, replaces id, no icon, summary, body, actions, empty hints, and -1 so the
  // server picks the expiry timeout.
  GVariant* args = g_variant_new("(susssasa{sv}i)", kAppName, replaces, "", n.title.c_str(), body.c_str(),
                                 &actions, &hints, -1);
  VariantRef reply{co_await call(state, "Notify", args)};
  guint32 serverId = 0;
  g_variant_get(reply.value, "(u)", &serverId);
  // When the server answers with a new id rather than replacing, the old reverse entry is dropped,
  // so a tap on it finds nothing.
  if (replaces && replaces != serverId) state->ours.erase(replaces);
  state->serverIds[n.id] = serverId;
  state->ours[serverId] = {n.id, n.payload};
}

Task<void> cancelOn(StatePtr state, int64_t id) {
  const auto known = state->serverIds.find(id);
  if (known == state->serverIds.end()) co_return;
  const guint32 serverId = known->second;
  // The mapping is dropped before the call, so even a failed close leaves the id unknown locally.
  state->forget(serverId);
  VariantRef reply{co_await call(state, "CloseNotification", g_variant_new("(u)", serverId))};
}

// A server that cannot say is taken to read plain text.
Task<bool> readsMarkup(StatePtr state) {
  try {
    VariantRef reply{co_await call(state, "GetCapabilities", nullptr)};
    if (!g_variant_is_of_type(reply.value, G_VARIANT_TYPE("(as)"))) co_return false;
    GVariant* list = g_variant_get_child_value(reply.value, 0);
    gsize n = 0;
    // The returned array points into the variant's strings, so only the array is freed, before the
    // child reference is released.
    const gchar** caps = g_variant_get_strv(list, &n);
    bool markup = false;
    for (gsize i = 0; i < n; ++i) markup = markup || std::string_view(caps[i]) == "body-markup";
    g_free(caps);
    g_variant_unref(list);
    co_return markup;
  } catch (const std::exception& e) {
    log::error("NotificationService", "capabilities unknown", e.what());
    co_return false;
  }
}

class DesktopNotificationLayer final : public NotificationLayer {
 public:
  Task<bool> initialize(TapHandler onTap) override {
    StatePtr state = state_;
    state->onTap = std::move(onTap);
    platform::AsyncResult got = co_await platform::gioCall(
        [](GAsyncReadyCallback cb, gpointer data) { g_bus_get(G_BUS_TYPE_SESSION, nullptr, cb, data); });
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(got.get(), &error);
    if (!bus) platform::throwGError(error);
    // The bus is set before subscribing, because the subscriptions use it and the destructor
    // unsubscribes only when it is present.
    state->bus = bus;
    subscribe(*state, "ActionInvoked", &onActionInvoked);
    subscribe(*state, "NotificationClosed", &onClosed);
    // Asks the server once, so that a bus without one fails here and not
    // at every timer change.
    VariantRef info{co_await call(state, "GetServerInformation", nullptr)};
    state->bodyMarkup = co_await readsMarkup(state);
    co_return true;
  }

  Task<void> show(LocalNotification n) override { return showOn(state_, std::move(n)); }
  Task<void> cancel(int64_t id) override { return cancelOn(state_, id); }
  // The desktop interface offers no deferred delivery, pending list or launch details, so these
  // three throw.
  Task<void> schedule(LocalNotification, int64_t) override { throw NotImplementedError("zonedSchedule"); }
  Task<std::vector<int64_t>> pendingIds() override {
    throw NotImplementedError("pendingNotificationRequests");
  }
  Task<std::optional<std::string>> launchPayload() override {
    throw NotImplementedError("getNotificationAppLaunchDetails");
  }

 private:
  StatePtr state_ = std::make_shared<LayerState>();
};

}  // namespace

std::string notificationBody(const std::string& body, bool serverReadsMarkup) {
  // With markup, "a<b & c" becomes "a&lt;b &amp; c"; without markup the body is returned
  // unchanged.
  if (!serverReadsMarkup) return body;
  // Only what starts markup or an entity: quotes mean nothing outside a tag,
  // and not every server knows "&apos;".
  std::string out;
  out.reserve(body.size());
  for (char c : body) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

std::unique_ptr<NotificationLayer> makeDesktopNotificationLayer() {
  return std::make_unique<DesktopNotificationLayer>();
}

}  // namespace tamlo
