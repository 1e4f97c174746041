/*
 * Backs LibsecretStore: read, write and remove check their inputs, then wrap one asynchronous
 * libsecret call in an Op and submit it to a queue shared by the store and every Op. The queue
 * launches one Op at a time, and each Op's timer starts at submission. Op::answer runs the
 * caller's callback at most once and, for a launched Op, frees the queue and launches the next.
 * libsecret's completion callbacks own and delete launched Ops, while pump deletes Ops that timed
 * out before launch. handleChannelCall maps JSON channel methods onto the store and Results back
 * onto JSON replies.
 */
#include "libsecret_store.h"

#include <libsecret/secret.h>

#include <nlohmann/json.hpp>

#include <deque>
#include <utility>

namespace tamlo::secure {
namespace {

// Built on first use and kept for the life of the process; its single string attribute "key" is
// how items are matched.
const SecretSchema* schema() {
  static const SecretSchema* s = secret_schema_new(LibsecretStore::kSchemaName, SECRET_SCHEMA_NONE, "key",
                                                   SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
  return s;
}

// The table owns both strings through its g_free destructors, so callers only unref it after
// handing it to libsecret.
GHashTable* attributesFor(const std::string& key) {
  GHashTable* attributes = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(attributes, g_strdup("key"), g_strdup(key.c_str()));
  return attributes;
}

}  // namespace

namespace detail {

struct SecretQueue;

// One call. Its timer runs from the moment it is made, so a call waiting
// behind a hanging one is bounded too. A launched call is freed by
// libsecret's callback, which always comes (a timed-out call is cancelled,
// which ends it); a call that timed out while waiting never reaches libsecret.
struct Op {
  // Moved out in answer, so it can run at most once.
  LibsecretStore::Callback done;
  std::function<void(Op*)> launch;
  std::shared_ptr<SecretQueue> queue;
  GCancellable* cancellable = g_cancellable_new();
  // Zeroed when the timer fires, so the destructor does not remove a source that has already
  // ended.
  guint timer = 0;
  // True once the call has been handed to libsecret; only then does answering free the queue.
  bool launched = false;
  bool answered = false;

  ~Op() {
    if (timer) g_source_remove(timer);
    g_object_unref(cancellable);
  }

  void answer(Result result);

  void answerError(GError* error) {
    Result r;
    r.code = LibsecretStore::classify(error);
    r.message = error && error->message ? error->message : "secret service call failed";
    answer(std::move(r));
  }

  // Cancelling makes libsecret's callback arrive later with an error, which answer then ignores
  // because the Op is already answered. For a launched Op the queue moves on at once, before that
  // callback arrives.
  static gboolean onTimeout(gpointer data) {
    auto* op = static_cast<Op*>(data);
    op->timer = 0;
    g_cancellable_cancel(op->cancellable);
    Result r;
    r.code = ErrorCode::Timeout;
    r.message = "the secret service did not answer in time";
    op->answer(std::move(r));
    return G_SOURCE_REMOVE;
  }
};

// Calls reach libsecret one at a time, in the order they were made, so that
// a read after a write of the same key sees the write.
struct SecretQueue {
  std::deque<Op*> waiting;
  bool busy = false;

  // Launches at most one Op, since busy stops the loop. Ops answered by a time-out while waiting
  // are deleted here and skipped.
  void pump() {
    while (!busy && !waiting.empty()) {
      Op* op = waiting.front();
      waiting.pop_front();
      if (op->answered) {
        delete op;
        continue;
      }
      busy = true;
      op->launched = true;
      op->launch(op);
    }
  }
};

// Repeated calls return at once. The callback runs before the queue is freed, so the next Op
// launches only after it.
void Op::answer(Result result) {
  if (answered) return;
  answered = true;
  auto callback = std::move(done);
  if (callback) callback(std::move(result));
  if (launched) {
    // The local copy keeps the queue alive through pump, independently of this Op.
    auto q = queue;
    q->busy = false;
    q->pump();
  }
}

}  // namespace detail

namespace {

using detail::Op;

// The time-out starts now, not at launch. Zero or a negative value becomes 1 ms: -5 gives 1.
void submit(const std::shared_ptr<detail::SecretQueue>& queue, int timeoutMs, LibsecretStore::Callback done,
            std::function<void(Op*)> launch) {
  auto* op = new Op();
  op->done = std::move(done);
  op->launch = std::move(launch);
  op->queue = queue;
  op->timer = g_timeout_add(static_cast<guint>(timeoutMs > 0 ? timeoutMs : 1), &Op::onTimeout, op);
  queue->waiting.push_back(op);
  queue->pump();
}

void onLookup(GObject*, GAsyncResult* result, gpointer data) {
  // Taking ownership means the Op is deleted when this returns, which removes a still-pending
  // timer and releases the cancellable.
  std::unique_ptr<Op> op(static_cast<Op*>(data));
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_finish(result, &error);
  if (error) {
    op->answerError(error);
    g_error_free(error);
    return;
  }
  Result r;
  // A null secret without an error means no item matched; value stays empty, and a channel read
  // then answers {"value": null}.
  if (secret) r.value = std::string(secret);
  secret_password_free(secret);
  op->answer(std::move(r));
}

void onStoreOrClear(GObject*, GAsyncResult* result, gpointer data, bool store) {
  std::unique_ptr<Op> op(static_cast<Op*>(data));
  GError* error = nullptr;
  if (store) {
    secret_password_store_finish(result, &error);
  } else {
    // false without an error: there was nothing to remove, which is fine.
    secret_password_clear_finish(result, &error);
  }
  if (error) {
    op->answerError(error);
    g_error_free(error);
    return;
  }
  op->answer(Result{});
}

void onStore(GObject* source, GAsyncResult* result, gpointer data) {
  onStoreOrClear(source, result, data, true);
}
void onClear(GObject* source, GAsyncResult* result, gpointer data) {
  onStoreOrClear(source, result, data, false);
}

// For calls refused before reaching libsecret: still answer from the loop.
void answerLater(LibsecretStore::Callback done, ErrorCode code, std::string message) {
  struct Later {
    LibsecretStore::Callback done;
    Result result;
  };
  auto* later = new Later{std::move(done), Result{}};
  later->result.code = code;
  later->result.message = std::move(message);
  // Going through an idle keeps the callback from ever running inside read, write or remove.
  g_idle_add(
      [](gpointer data) -> gboolean {
        std::unique_ptr<Later> l(static_cast<Later*>(data));
        if (l->done) l->done(std::move(l->result));
        return G_SOURCE_REMOVE;
      },
      later);
}

// A key with an embedded NUL would be cut short by c_str in attributesFor. done is moved only when
// refusing, so on success it stays intact for submit.
bool refuseBadKey(const std::string& key, LibsecretStore::Callback& done) {
  if (!key.empty() && key.find('\0') == std::string::npos) return false;
  answerLater(std::move(done), ErrorCode::Error, "the key must be a non-empty text");
  return true;
}

}  // namespace

// Error and any value outside the enum both end up as "error".
const char* errorCodeName(ErrorCode code) {
  switch (code) {
    case ErrorCode::None:
      return "none";
    case ErrorCode::Unavailable:
      return "unavailable";
    case ErrorCode::Timeout:
      return "timeout";
    case ErrorCode::Error:
      break;
  }
  return "error";
}

// A null error counts as Error. D-Bus time-outs map to Timeout, a missing or unreachable service
// to Unavailable, and a locked keyring or missing item to Unavailable.
ErrorCode LibsecretStore::classify(const GError* error) {
  if (!error) return ErrorCode::Error;
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_NO_REPLY:
        return ErrorCode::Timeout;
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_FILE_INVALID:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY:
      case G_DBUS_ERROR_UNKNOWN_METHOD:
      case G_DBUS_ERROR_UNKNOWN_OBJECT:
      case G_DBUS_ERROR_UNKNOWN_INTERFACE:
        return ErrorCode::Unavailable;
      default:
        return ErrorCode::Error;
    }
  }
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_TIMED_OUT:
      case G_IO_ERROR_CANCELLED:  // only our time-out cancels
        return ErrorCode::Timeout;
      default:
        // Connecting to the session bus fails with plain I/O errors (no
        // address, no socket, autolaunch impossible without a display).
        return ErrorCode::Unavailable;
    }
  }
  if (error->domain == SECRET_ERROR) {
    switch (error->code) {
      case SECRET_ERROR_IS_LOCKED:
      case SECRET_ERROR_NO_SUCH_OBJECT:
        return ErrorCode::Unavailable;
      default:
        return ErrorCode::Error;
    }
  }
  return ErrorCode::Error;
}

// The queue is created once per store; each Op holds its own shared_ptr to it.
LibsecretStore::LibsecretStore(int timeoutMs)
    : timeoutMs_(timeoutMs), queue_(std::make_shared<detail::SecretQueue>()) {}

LibsecretStore::~LibsecretStore() = default;

void LibsecretStore::read(const std::string& key, Callback done) {
  if (refuseBadKey(key, done)) return;
  // The key is captured by value, because the lambda runs only when the Op reaches the front of
  // the queue.
  submit(queue_, timeoutMs_, std::move(done), [key](Op* op) {
    GHashTable* attributes = attributesFor(key);
    secret_password_lookupv(schema(), attributes, op->cancellable, &onLookup, op);
    g_hash_table_unref(attributes);
  });
}

void LibsecretStore::write(const std::string& key, const std::string& value, Callback done) {
  if (refuseBadKey(key, done)) return;
  // libsecret takes a C string: a NUL would silently cut the value short.
  if (value.find('\0') != std::string::npos) {
    answerLater(std::move(done), ErrorCode::Error, "the value contains a NUL character");
    return;
  }
  submit(queue_, timeoutMs_, std::move(done), [key, value](Op* op) {
    GHashTable* attributes = attributesFor(key);
    // The item's label is a fixed prefix followed by the key.
    const std::string label = "velkanstrom tamlo: " + key;
    secret_password_storev(schema(), attributes, SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                           op->cancellable, &onStore, op);
    g_hash_table_unref(attributes);
  });
}

void LibsecretStore::remove(const std::string& key, Callback done) {
  if (refuseBadKey(key, done)) return;
  submit(queue_, timeoutMs_, std::move(done), [key](Op* op) {
    GHashTable* attributes = attributesFor(key);
    secret_password_clearv(schema(), attributes, op->cancellable, &onClear, op);
    g_hash_table_unref(attributes);
  });
}

namespace {

std::string dumpJson(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string errorJson(const char* code, const std::string& message) {
  return dumpJson(nlohmann::json{{"code", code}, {"message", message}});
}

bool stringField(const nlohmann::json& args, const char* name, std::string& out) {
  auto it = args.find(name);
  if (it == args.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

// Argument errors also go through answerLater, so reply never runs inside this call; refused calls
// always report code "error".
void handleChannelCall(LibsecretStore& store, const std::string& method, const std::string& argsJson,
                       ChannelReply reply) {
  auto refuse = [&](const std::string& message) {
    answerLater([reply, message](Result) { reply(false, errorJson("error", message)); }, ErrorCode::Error,
                message);
  };
  nlohmann::json args = nlohmann::json::parse(argsJson, nullptr, /*allow_exceptions=*/false);
  std::string key;
  // A missing, non-string or empty key is refused: {"key": 5} and {"key": ""} both fail here.
  if (!args.is_object() || !stringField(args, "key", key) || key.empty()) {
    return refuse("a non-empty \"key\" is required");
  }
  // Builds the store callback: failures become {"code","message"}; success gives {"value": text or
  // null} for read and {} otherwise.
  auto answer = [reply](bool withValue) {
    return [reply, withValue](Result r) {
      if (!r.ok()) return reply(false, errorJson(errorCodeName(r.code), r.message));
      nlohmann::json out = nlohmann::json::object();
      if (withValue) out["value"] = r.value ? nlohmann::json(*r.value) : nlohmann::json(nullptr);
      reply(true, dumpJson(out));
    };
  };
  if (method == "read") {
    store.read(key, answer(true));
  } else if (method == "write") {
    std::string value;
    // Any string is accepted as the value, including an empty one.
    if (!stringField(args, "value", value)) return refuse("a text \"value\" is required");
    store.write(key, value, answer(false));
  } else if (method == "delete") {
    // The channel's "delete" is the store's remove.
    store.remove(key, answer(false));
  } else {
    refuse("unknown method");
  }
}

}  // namespace tamlo::secure
