/*
 * Serves the HTTP side of the backend on one libsoup server fed by a listener socket accepted
 * here: each accepted client goes to gate_, and each request is routed by path prefix to auth,
 * storage, functions, the realtime endpoint or the table and procedure API. A table or procedure
 * request is parsed from its path, query, Prefer, Accept, Range and body into SQL by SqlBuilder.
 * It runs in a pooled transaction behind callerSetup or writeStatements, and the paused message is
 * answered from one chosen result. Database errors map to HTTP statuses by SQLSTATE.
 */
#include "rest_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "account_data_functions.h"
#include "body_gate.h"
#include "body_shape.h"
#include "function_gate.h"
#include "jwt.h"
#include "log.h"
#include "mail_functions.h"
#include "mail_intake.h"
#include "query.h"
#include "sharing_functions.h"
#include "sql_builder.h"
#include "team_functions.h"

namespace tamlo::server {

namespace {

constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kObjectType = "application/vnd.pgrst.object+json";

void respond(SoupServerMessage* msg, int status, const std::string& body, const char* type = kJson) {
  respondText(msg, status, body, type);
}

void respondError(SoupServerMessage* msg, int status, const std::string& code, const std::string& message,
                  const std::string& details = {}, const std::string& hint = {}) {
  respond(msg, status, restErrorText(code, message, details, hint));
}

// The published protocol's statuses for database errors.
int statusFor(const std::string& state, const std::string& role) {
  // The specific states are tested before the two-character classes, which would otherwise catch
  // them: 23505 would fall into class 23 (400) instead of 409, and 57014 into class 57 (503)
  // instead of 504.
  if (state == "TM406") return 406;
  // A refused permission means "not signed in" (401) for anon and "not allowed" (403) for every
  // other role.
  if (state == "42501") return role == "anon" ? 401 : 403;
  if (state == "23505" || state == "23503") return 409;
  if (state == "42P01" || state == "42883") return 404;
  if (state == "40001" || state == "40P01") return 409;
  if (state == "57014") return 504;
  const std::string cls = state.substr(0, 2);
  if (cls == "22" || cls == "23" || cls == "42" || cls == "54" || cls == "P0" || cls == "21") return 400;
  if (cls == "08" || cls == "53" || cls == "57") return 503;
  return 500;
}

struct Prefer {
  bool representation = false;
  Resolution resolution = Resolution::None;
};

Prefer parsePrefer(const char* value) {
  Prefer p;
  if (value == nullptr) return p;
  std::string text(value);
  std::size_t start = 0;
  // Walks comma-separated items; unknown items are ignored, and a later item overrides an earlier
  // one, so "return=representation, return=minimal" ends up minimal.
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string item = text.substr(start, comma - start);
    start = comma + 1;
    item.erase(0, item.find_first_not_of(" \t"));
    // For an all-blank item, the first erase already leaves it empty, and find_last_not_of's npos
    // + 1 wraps to 0, so this erase changes nothing.
    item.erase(item.find_last_not_of(" \t") + 1);
    if (item == "return=representation") p.representation = true;
    if (item == "return=minimal") p.representation = false;
    if (item == "resolution=merge-duplicates") p.resolution = Resolution::MergeDuplicates;
    if (item == "resolution=ignore-duplicates") p.resolution = Resolution::IgnoreDuplicates;
  }
  return p;
}

// "Range: 0-999" (optionally "items=0-999").
bool parseRange(const char* value, std::int64_t& first, std::optional<std::int64_t>& last) {
  if (value == nullptr) return false;
  std::string text(value);
  if (text.rfind("items=", 0) == 0) text = text.substr(6);
  const auto dash = text.find('-');
  // Both numbers are limited to 12 digits, so stoll below cannot overflow. A missing first number
  // ("-5") is refused, while "5-" is valid with no last.
  if (dash == std::string::npos || dash == 0 || dash > 12 || text.size() - dash > 13) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i != dash && (text[i] < '0' || text[i] > '9')) return false;
  }
  first = std::stoll(text.substr(0, dash));
  if (dash + 1 < text.size()) {
    last = std::stoll(text.substr(dash + 1));
    // "items=0-24" gives first 0 and last 24, while "9-3" is refused and the header is then
    // ignored altogether.
    if (*last < first) return false;
  }
  return true;
}

void onRequest(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self) {
  static_cast<RestServer*>(self)->handle(msg, path);
}

void onGotHeaders(SoupServerMessage* msg, gpointer self) {
  static_cast<RestServer*>(self)->checkHeaders(msg);
}

void onRequestStarted(SoupServer*, SoupServerMessage* msg, gpointer self) {
  // One request per connection. libsoup 3.2 never closes a kept-alive
  // connection that the client closes while it waits for the next request,
  // so every such connection kept its descriptor until none were left.
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
  // Lets checkHeaders hand each request to bodyGate_ once its headers are read, before the body
  // arrives.
  g_signal_connect(msg, "got-headers", G_CALLBACK(onGotHeaders), self);
}

}  // namespace

RestServer::RestServer(const Config& config, const Catalogue& catalogue, PgPool& pool)
    : config_(config),
      catalogue_(catalogue),
      pool_(pool),
      anonKey_(config.anonKey.empty() ? deriveRoleKey("anon", config.jwtSecret) : config.anonKey),
      serviceKey_(config.serviceKey.empty() ? deriveRoleKey("service_role", config.jwtSecret)
                                            : config.serviceKey),
      bodyGate_(config, anonKey_, serviceKey_),
      auth_(config, pool, anonKey_, serviceKey_),
      storage_(config, pool, anonKey_, serviceKey_),
      functions_(makeFunctionGate(pool)) {
  if (config.testHooks) {
    addTestEchoFunction(functions_);
    addMailIntakeHook(functions_, pool_, [this](const std::string& bucket, const std::string& bytes) {
      return storage_.writeNewVersion(bucket, bytes);
    });
  }
  const auto removeVersion = [this](const std::string& bucket, const std::string& version) {
    // A version already gone (ENOENT) counts as removed; any other failure is only logged.
    if (::unlink(storage_.versionFile(bucket, version).c_str()) != 0 && errno != ENOENT)
      log::line("storage", "could not remove a stored version of " + bucket);
  };
  addTeamFunctions(functions_, config_, pool_, removeVersion);
  addSharingFunctions(functions_, config_, pool_);
  addAccountDataFunctions(
      functions_, config_, pool_,
      {[this] { return baseUrl_; },
       [this](const std::string& bucket, const std::string& version) {
         return storage_.versionFile(bucket, version);
       },
       [this](const std::string& bucket, const std::string& name, std::int64_t expiresIn) {
         return storage_.signedPath(bucket, name, expiresIn);
       },
       removeVersion});
  exportSweep_ = std::make_unique<ExportSweep>(pool_, removeVersion);
  addMailFunctions(functions_, config_, pool_, [this](const std::string& bucket, const std::string& version) {
    return storage_.versionFile(bucket, version);
  });
}

RestServer::~RestServer() {
  // realtime_ goes first because its socket lookup calls into gate_, which is reset further down.
  realtime_.reset();
  if (acceptRetry_ != 0) g_source_remove(acceptRetry_);
  if (acceptSource_ != nullptr) {
    g_source_destroy(acceptSource_);
    g_source_unref(acceptSource_);
  }
  if (listener_ != nullptr) {
    g_socket_close(listener_, nullptr);
    g_object_unref(listener_);
  }
  if (server_ != nullptr) {
    soup_server_disconnect(server_);
    // gate_ is reset after the server stops serving and before the server object is released.
    gate_.reset();
    g_object_unref(server_);
  }
}

std::optional<std::string> RestServer::listen(std::string& url) {
  server_ = soup_server_new("server-header", "tamlo-backend", nullptr);
  gate_ = std::make_unique<ConnectionGate>(config_, server_);
  // A handler with a null path catches every request that no more specific handler, such as the
  // one attach adds, takes.
  soup_server_add_handler(server_, nullptr, &onRequest, this, nullptr);
  realtime_ = std::make_unique<realtime::RealtimeServer>(
      config_, pool_, anonKey_, serviceKey_,
      [this](GSocketAddress* remote) { return gate_->socketFor(remote); });
  realtime_->attach(server_);
  // A failed realtime start stops listening before the socket is even made.
  if (auto err = realtime_->start()) return err;
  g_signal_connect(server_, "request-started", G_CALLBACK(onRequestStarted), this);
  GInetAddress* address = g_inet_address_new_from_string(config_.listenHost.c_str());
  // g_inet_address_new_from_string accepts only literal addresses, so a host name fails here.
  if (address == nullptr) return "listen address must be a numeric IP address";
  const GSocketFamily family = g_inet_address_get_family(address);
  GSocketAddress* socketAddress =
      g_inet_socket_address_new(address, static_cast<guint16>(config_.listenPort));
  g_object_unref(address);
  GError* error = nullptr;
  listener_ = g_socket_new(family, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error);
  bool ok = listener_ != nullptr;
  if (ok) {
    if (family == G_SOCKET_FAMILY_IPV6)
      g_socket_set_option(listener_, IPPROTO_IPV6, IPV6_V6ONLY, TRUE, nullptr);
    g_socket_set_blocking(listener_, FALSE);
    g_socket_set_listen_backlog(listener_, 128);
    ok = g_socket_bind(listener_, socketAddress, TRUE, &error) && g_socket_listen(listener_, &error);
  }
  g_object_unref(socketAddress);
  // The bound address is read back so the URL carries the real port, which differs from listenPort
  // when that is 0 and the kernel picks one.
  GSocketAddress* local = ok ? g_socket_get_local_address(listener_, &error) : nullptr;
  if (local == nullptr) {
    std::string text = error ? error->message : "cannot listen";
    g_clear_error(&error);
    return text;
  }
  const auto port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
  g_object_unref(local);
  const std::string host =
      family == G_SOCKET_FAMILY_IPV6 ? "[" + config_.listenHost + "]" : config_.listenHost;
  url = "http://" + host + ":" + std::to_string(port);
  baseUrl_ = url;
  auth_.setPublicUrl(url);
  watchListener();
  return std::nullopt;
}

void RestServer::watchListener() {
  acceptSource_ = g_socket_create_source(listener_, G_IO_IN, nullptr);
  g_source_set_callback(acceptSource_, G_SOURCE_FUNC(&RestServer::onAcceptReady), this, nullptr);
  g_source_attach(acceptSource_, nullptr);
}

gboolean RestServer::onAcceptReady(GSocket*, GIOCondition, gpointer self) {
  auto* server = static_cast<RestServer*>(self);
  if (server->acceptPending()) return G_SOURCE_CONTINUE;
  // Out of descriptors (or similar): the listener stays readable, so stop
  // watching it for a moment instead of spinning, then try again.
  g_source_unref(server->acceptSource_);
  // Returning G_SOURCE_REMOVE lets GLib destroy the source; the pointer is cleared so the
  // destructor does not destroy it again.
  server->acceptSource_ = nullptr;
  server->acceptRetry_ = g_timeout_add(100, &RestServer::onAcceptRetry, self);
  return G_SOURCE_REMOVE;
}

gboolean RestServer::onAcceptRetry(gpointer self) {
  auto* server = static_cast<RestServer*>(self);
  // Cleared before rewatching because this timeout ends by returning G_SOURCE_REMOVE, so the
  // destructor must not remove it.
  server->acceptRetry_ = 0;
  server->watchListener();
  return G_SOURCE_REMOVE;
}

bool RestServer::acceptPending() {
  // A bounded batch per wake-up keeps requests on open connections moving.
  for (int i = 0; i < 64; ++i) {
    GError* error = nullptr;
    GSocket* client = g_socket_accept(listener_, nullptr, &error);
    if (client == nullptr) {
      const bool drained = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
      // acceptFailing_ logs a run of failures once, and the first success after it logs the
      // recovery once.
      if (!drained && !acceptFailing_) {
        log::line("http", std::string("cannot accept connections: ") + error->message);
        acceptFailing_ = true;
      }
      g_error_free(error);
      // Would-block means the backlog is drained (true, keep watching); any other error returns
      // false, and onAcceptReady pauses for 100 ms.
      return drained;
    }
    if (acceptFailing_) {
      log::line("http", "accepting connections again");
      acceptFailing_ = false;
    }
    g_socket_set_option(client, IPPROTO_TCP, TCP_NODELAY, TRUE, nullptr);
    g_socket_set_timeout(client, static_cast<guint>(config_.idleTimeoutSeconds));
    gate_->accept(client);
    // Only this function's own reference is dropped here, after the client has been handed to
    // gate_.
    g_object_unref(client);
  }
  // After 64 accepts the source stays, and a still-readable listener wakes it again on the next
  // loop turn.
  return true;
}

void RestServer::checkHeaders(SoupServerMessage* msg) {
  bodyGate_.check(msg);
}

std::optional<Caller> RestServer::authenticate(SoupServerMessage* msg, bool& answered) {
  auto verified = verifyCaller(msg, anonKey_, serviceKey_, config_.jwtSecret);
  if (const auto* refusal = std::get_if<AuthRefusal>(&verified)) {
    answered = true;
    respondError(msg, refusal->status, refusal->code, refusal->message, "", refusal->hint);
    return std::nullopt;
  }
  answered = false;
  return std::get<Caller>(std::move(verified));
}

void RestServer::handle(SoupServerMessage* msg, const char* rawPath) {
  // Nothing may escape into libsoup's C callback: answer 500 instead.
  try {
    route(msg, rawPath);
  } catch (const std::exception& e) {
    log::line("http", std::string("request failed: ") + e.what());
    respondError(msg, 500, "PGRST000", "internal error");
  }
}

void RestServer::route(SoupServerMessage* msg, const char* rawPath) {
  // A status set while reading headers (too large) is the answer already.
  if (soup_server_message_get_status(msg) != 0 && soup_server_message_get_status(msg) != SOUP_STATUS_OK)
    return;
  const std::string path = rawPath ? rawPath : "";
  const std::string method = soup_server_message_get_method(msg);
  if (path == "/_health") {
    respond(msg, 200, R"({"status":"ok"})");
    return;
  }
  const bool auth = path.rfind("/auth/v1/", 0) == 0;
  const bool outbox = config_.testHooks && (path == "/_test/outbox" || path == "/_test/oauth-grants");
  if (auth || outbox) {
    const char* authQuery = g_uri_get_query(soup_server_message_get_uri(msg));
    // Auth and the test endpoints check only the query length here; they read their bodies
    // themselves.
    if (authQuery != nullptr && std::strlen(authQuery) > config_.maxQueryBytes) {
      respondError(msg, 414, "PGRST414", "query string too long");
    } else if (auth) {
      auth_.handle(msg, path);
    } else {
      auth_.handleTest(msg, path);
    }
    return;
  }
  const bool storage = path.rfind("/storage/v1/", 0) == 0;
  const bool functions = path.rfind("/functions/v1/", 0) == 0;
  if (storage || functions) {
    const char* query = g_uri_get_query(soup_server_message_get_uri(msg));
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    // Uploads get the larger maxUploadBytes limit, and everything else gets maxBodyBytes.
    const std::size_t limit = isUpload(msg) ? config_.maxUploadBytes : config_.maxBodyBytes;
    if (query != nullptr && std::strlen(query) > config_.maxQueryBytes) {
      respondError(msg, 414, "PGRST414", "query string too long");
    } else if (body != nullptr && static_cast<std::size_t>(body->length) > limit) {
      respond(msg, 413,
              isUpload(msg) ? StorageService::tooLargeBody() : R"({"error":"request body too large"})");
    } else if (storage) {
      storage_.handle(msg, path);
    } else {
      functions_.handle(msg, path, anonKey_, serviceKey_, config_.jwtSecret);
    }
    return;
  }
  const bool rest = path.rfind("/rest/v1/", 0) == 0;
  const bool test = config_.testHooks && path == "/_test/users";
  if (!rest && !test) {
    respondError(msg, 404, "PGRST404", "no such endpoint");
    return;
  }
  GUri* uri = soup_server_message_get_uri(msg);
  const char* query = g_uri_get_query(uri);
  if (query != nullptr && std::strlen(query) > config_.maxQueryBytes) {
    respondError(msg, 414, "PGRST414", "query string too long");
    return;
  }
  SoupMessageBody* body = soup_server_message_get_request_body(msg);
  if (body != nullptr && static_cast<std::size_t>(body->length) > config_.maxBodyBytes) {
    respondError(msg, 413, "PGRST413", "request body too large");
    return;
  }
  // Both size checks come before authentication, so an oversized request is refused without
  // verifying any token.
  bool answered = false;
  const auto caller = authenticate(msg, answered);
  if (!caller) return;
  if (test) {
    handleTestUsers(msg, *caller);
  } else {
    handleRest(msg, path, *caller);
  }
}

void RestServer::handleRest(SoupServerMessage* msg, const std::string& path, const Caller& caller) {
  const std::string method = soup_server_message_get_method(msg);
  std::string rest = path.substr(std::strlen("/rest/v1/"));
  const bool rpc = rest.rfind("rpc/", 0) == 0;
  if (rpc) rest = rest.substr(4);
  const auto name = percentDecode(rest, false);
  // A name that fails percent-decoding or is not a plain identifier gets the same 404 as an
  // unknown table or function.
  if (!name || !isPlainIdentifier(*name)) {
    respondError(msg, 404, rpc ? "PGRST202" : "PGRST205",
                 "unknown " + std::string(rpc ? "function" : "table"));
    return;
  }

  RequestError error;
  GUri* uri = soup_server_message_get_uri(msg);
  const char* rawQuery = g_uri_get_query(uri);
  const auto pairs = splitQuery(rawQuery ? rawQuery : "");
  if (!pairs) {
    respondError(msg, 400, "PGRST100", "bad percent-encoding in the query string");
    return;
  }
  auto params = parseQuery(*pairs, error);
  if (!params) {
    respondError(msg, error.status, error.code, error.message, error.details);
    return;
  }
  const char* accept = requestHeader(msg, "Accept");
  // Asking for the single-object type changes both how the builder shapes the result and the
  // answer's content type.
  const bool singleObject = accept != nullptr && std::strstr(accept, kObjectType) != nullptr;
  const Prefer prefer = parsePrefer(requestHeader(msg, "Prefer"));

  std::string bodyText = requestBody(msg);

  SqlBuilder builder(catalogue_, singleObject);
  std::optional<BuiltStatement> built;
  int okStatus = 200;
  bool returnBody = true;

  if (rpc) {
    if (method != "POST") {
      respondError(msg, 405, "PGRST117", "procedures are called with POST");
      return;
    }
    const Function* function = catalogue_.function(*name);
    if (function == nullptr) {
      respondError(msg, 404, "PGRST202", "Could not find the function public." + *name);
      return;
    }
    // An RPC with no body calls the function with no arguments.
    if (bodyText.empty()) bodyText = "{}";
    std::string scanError;
    const auto shape = scanBody(bodyText, scanError);
    if (!shape || shape->kind != BodyShape::Kind::Object) {
      respondError(msg, 400, "PGRST102", shape ? "procedure arguments must be a JSON object" : scanError);
      return;
    }
    built = builder.call(*function, bodyText, shape->keys, error);
  } else {
    const Table* table = catalogue_.table(*name);
    if (table == nullptr) {
      respondError(msg, 404, "PGRST205",
                   "Could not find the table 'public." + *name + "' in the schema cache");
      return;
    }
    if (method == "GET" || method == "HEAD") {
      std::int64_t first = 0;
      std::optional<std::int64_t> last;
      if (parseRange(requestHeader(msg, "Range"), first, last)) {
        // The Range is added on top of any ?offset, and the limit is the smaller of ?limit and the
        // range length. For example, offset=10 and Range 0-24 give offset 10 and limit 25, so rows
        // 10 to 34.
        params->offset = params->offset.value_or(0) + first;
        if (last) {
          const std::int64_t count = *last - first + 1;
          params->limit = params->limit ? std::min(*params->limit, count) : count;
        }
      }
      built = builder.select(*table, *params, error);
      returnBody = method == "GET";
    } else if (method == "POST" || method == "PATCH") {
      std::string scanError;
      const auto shape = scanBody(bodyText, scanError);
      if (!shape) {
        respondError(msg, 400, "PGRST102", scanError);
        return;
      }
      if (shape->rows > static_cast<std::size_t>(config_.maxRequestRows)) {
        respondError(msg, 413, "PGRST413", "too many rows in one request",
                     std::to_string(shape->rows) + " rows sent; at most " +
                         std::to_string(config_.maxRequestRows) + " rows per request");
        return;
      }
      if (method == "POST") {
        // One object is wrapped into a one-element array, so insert always receives an array of
        // rows.
        const std::string rows = shape->kind == BodyShape::Kind::Object ? "[" + bodyText + "]" : bodyText;
        built = builder.insert(*table, *params, rows, shape->keys, prefer.resolution, prefer.representation,
                               error);
        okStatus = 201;
      } else {
        if (shape->kind != BodyShape::Kind::Object) {
          respondError(msg, 400, "PGRST102", "an update takes one JSON object");
          return;
        }
        built = builder.update(*table, *params, bodyText, shape->keys, prefer.representation, error);
        okStatus = prefer.representation ? 200 : 204;
      }
      returnBody = prefer.representation;
    } else if (method == "DELETE") {
      built = builder.remove(*table, *params, prefer.representation, error);
      okStatus = prefer.representation ? 200 : 204;
      returnBody = prefer.representation;
    } else {
      respondError(msg, 405, "PGRST117", "method not served");
      return;
    }
  }
  if (!built) {
    respondError(msg, error.status, error.code, error.message, error.details);
    return;
  }
  const bool isRead = !rpc && (method == "GET" || method == "HEAD");
  // The answer comes from the main statement, or from the read-back after the stamps.
  std::vector<PgStatement> statements;
  // countFromCommand means the count comes from the command's affected-row total, not from a
  // result row.
  bool countFromCommand = built->countFromCommand;
  std::size_t answerAt = 1;
  if (isRead) {
    statements.push_back(callerSetup(caller));
    statements.push_back(std::move(built->statement));
  } else {
    if (built->answer) {
      countFromCommand = false;
      // With a read-back, the answer is result 3, and its row carries the count, so the command
      // total no longer applies.
      answerAt = 3;  // setup, write, stamps, read-back
    }
    statements = writeStatements(caller, std::move(built->statement), std::move(built->answer));
  }
  execute(msg, caller, std::move(statements), answerAt, countFromCommand, okStatus, returnBody, singleObject,
          isRead ? std::optional<std::int64_t>(params->offset.value_or(0)) : std::nullopt);
}

void RestServer::execute(SoupServerMessage* msg, const Caller& caller, std::vector<PgStatement> statements,
                         std::size_t answerAt, bool countFromCommand, int okStatus, bool returnBody,
                         bool singleObject, std::optional<std::int64_t> rangeStart) {
  // Held in a shared_ptr so the callback keeps the message paused until it has answered. Once the
  // last copy goes, HeldMessage answers 500 if no status was set.
  auto held = std::make_shared<HeldMessage>(msg);
  // The role is copied because the callback may run after the caller object is gone.
  const std::string role = caller.role;
  pool_.run(poolCaller(caller, msg), std::move(statements),
            [held, role, countFromCommand, okStatus, returnBody, singleObject, rangeStart,
             answerAt](PgOutcome outcome) {
              SoupServerMessage* m = held->get();
              // If the client left, nothing is answered, and HeldMessage only releases the
              // message.
              if (!held->gone()) {
                if (outcome.error) {
                  const PgError& e = *outcome.error;
                  const int status = statusFor(e.sqlstate, role);
                  if (status >= 500) log::line("http", "database error " + e.sqlstate + ": " + e.message);
                  // TM406 gets the API code PGRST116 with status 406, and every other state is
                  // sent as its own code.
                  const std::string code = e.sqlstate == "TM406" ? "PGRST116" : e.sqlstate;
                  respondError(m, status, code, e.message, e.detail, e.hint);
                } else {
                  // Missing results leave r null: the count is 0, and a body that is wanted
                  // becomes "null".
                  PGresult* r = outcome.results.size() > answerAt ? outcome.results[answerAt].get() : nullptr;
                  std::string bodyText;
                  std::int64_t count = 0;
                  if (r != nullptr && countFromCommand) {
                    const char* n = PQcmdTuples(r);
                    count = n && *n ? std::atoll(n) : 0;
                  } else if (r != nullptr && PQntuples(r) == 1) {
                    if (!PQgetisnull(r, 0, 0)) bodyText = PQgetvalue(r, 0, 0);
                    // Otherwise the answer is expected as one row: column 0 is the body text (SQL
                    // null gives none) and column 1 is the count.
                    count = std::atoll(PQgetvalue(r, 0, 1));
                  }
                  // HEAD and minimal answers send no body but still get the status and, for reads,
                  // the Content-Range.
                  if (!returnBody) bodyText.clear();
                  if (returnBody && bodyText.empty()) bodyText = "null";
                  respond(m, okStatus, bodyText, singleObject ? kObjectType : kJson);
                  if (rangeStart) {
                    const std::string range = count > 0 ? std::to_string(*rangeStart) + "-" +
                                                              std::to_string(*rangeStart + count - 1) + "/*"
                                                        : "*/*";
                    soup_message_headers_replace(soup_server_message_get_response_headers(m), "Content-Range",
                                                 range.c_str());
                  }
                }
              }
            });
}

void RestServer::handleTestUsers(SoupServerMessage* msg, const Caller& caller) {
  // Test users are made only with the service key and POST; anything else gets a 403.
  if (!caller.serviceKey || std::string(soup_server_message_get_method(msg)) != "POST") {
    respondError(msg, 403, "42501", "test users need the service key and POST");
    return;
  }
  nlohmann::json input = nlohmann::json::object();
  if (const std::string text = requestBody(msg); !text.empty()) {
    std::string scanError;
    if (!scanBody(text, scanError, 8)) {
      respondError(msg, 400, "PGRST102", scanError);
      return;
    }
    input = nlohmann::json::parse(text, nullptr, false);
    if (!input.is_object()) {
      respondError(msg, 400, "PGRST102", "expected a JSON object");
      return;
    }
  }
  auto text = [&](const char* key) {
    const auto it = input.find(key);
    return it != input.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string email = text("email");
  // Without an email, a random address under test.invalid is made.
  if (email.empty()) email = "user-" + randomHex(8) + "@test.invalid";
  const std::string displayName = text("display_name");
  const auto expiry = input.find("expires_in");
  const int expiresIn = expiry != input.end() && expiry->is_number_integer()
                            ? std::clamp(expiry->get<int>(), -86400, 86400)
                            : 3600;

  PgStatement insert;
  insert.sql =
      "insert into auth.users (email, email_confirmed_at, raw_user_meta_data)"
      " values (lower($1), now(), case when $2 = '' then '{}'::jsonb else jsonb_build_object('display_name', "
      "$2) end)"
      " returning id, email";
  insert.sql =
      "with u as (" + insert.sql +
      "), s as (insert into auth.sessions (id, user_id) select $3, id from u) select id, email from u";
  const std::string sessionId = randomHex(16);
  insert.params = {email, displayName, sessionId};
  std::vector<PgStatement> statements;
  statements.push_back(std::move(insert));

  auto held = std::make_shared<HeldMessage>(msg);
  const std::string secret = config_.jwtSecret;
  pool_.run(poolCaller(caller, msg), std::move(statements),
            [held, secret, expiresIn, sessionId](PgOutcome outcome) {
              SoupServerMessage* m = held->get();
              if (!held->gone()) {
                if (outcome.error) {
                  respondError(m, statusFor(outcome.error->sqlstate, "service_role"), outcome.error->sqlstate,
                               outcome.error->message, outcome.error->detail);
                } else {
                  PGresult* r = outcome.results[0].get();
                  const std::string id = PQgetvalue(r, 0, 0);
                  // This is the email as stored, which is lower-cased by the insert, not as sent.
                  const std::string mail = PQgetvalue(r, 0, 1);
                  const std::int64_t now = unixSeconds();
                  nlohmann::json claims = nlohmann::json::object();
                  claims["sub"] = id;
                  claims["email"] = mail;
                  claims["role"] = "authenticated";
                  claims["aal"] = "aal1";
                  claims["session_id"] = sessionId;
                  claims["iat"] = now;
                  claims["exp"] = now + expiresIn;
                  nlohmann::json answer = nlohmann::json::object();
                  answer["id"] = id;
                  answer["email"] = mail;
                  // The token is signed with the same secret that verifyCaller checks, so it works
                  // at once on every endpoint.
                  answer["access_token"] = signJwt(claims, secret);
                  answer["token_type"] = "bearer";
                  answer["expires_in"] = expiresIn;
                  answer["expires_at"] = now + expiresIn;
                  respond(m, 201, answer.dump());
                }
              }
            });
}

}  // namespace tamlo::server
