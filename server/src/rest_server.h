// The HTTP side of tamlo-backend: routes /rest/v1 tables and procedures,
// /auth/v1, /storage/v1 and /functions/v1; the key and token checks, size
// limits and, with --test-hooks, /_test helpers.
#pragma once

#include <libsoup/soup.h>

#include <memory>
#include <optional>
#include <string>

#include "account_data_functions.h"
#include "auth_service.h"
#include "body_gate.h"
#include "catalogue.h"
#include "config.h"
#include "connection_gate.h"
#include "functions_registry.h"
#include "pg_pool.h"
#include "realtime_server.h"
#include "request_context.h"
#include "storage_service.h"

namespace tamlo::server {

class RestServer {
 public:
  RestServer(const Config& config, const Catalogue& catalogue, PgPool& pool);
  ~RestServer();
  RestServer(const RestServer&) = delete;
  RestServer& operator=(const RestServer&) = delete;

  // Starts listening; on success fills `url` (e.g. http://127.0.0.1:54321).
  std::optional<std::string> listen(std::string& url);

  // Entry points for the libsoup callbacks.
  void handle(SoupServerMessage* msg, const char* path);
  void checkHeaders(SoupServerMessage* msg);

  // Server functions register here (name → handler).
  FunctionsRegistry& functions() { return functions_; }
  StorageService& storage() { return storage_; }

 private:
  void route(SoupServerMessage* msg, const char* path);
  std::optional<Caller> authenticate(SoupServerMessage* msg, bool& answered);
  void handleRest(SoupServerMessage* msg, const std::string& path, const Caller& caller);
  void handleTestUsers(SoupServerMessage* msg, const Caller& caller);
  // Runs the statements; the answer is the rows (or the count) of statement `answerAt`.
  void execute(SoupServerMessage* msg, const Caller& caller, std::vector<PgStatement> statements,
               std::size_t answerAt, bool countFromCommand, int okStatus, bool returnBody, bool singleObject,
               std::optional<std::int64_t> rangeStart);

  // Connections are accepted here rather than by libsoup, whose listener
  // stops for good after one failed accept (e.g. out of descriptors).
  static gboolean onAcceptReady(GSocket* socket, GIOCondition condition, gpointer self);
  static gboolean onAcceptRetry(gpointer self);
  bool acceptPending();
  void watchListener();

  const Config& config_;
  const Catalogue& catalogue_;
  PgPool& pool_;
  std::string anonKey_;
  std::string serviceKey_;
  SoupServer* server_ = nullptr;
  GSocket* listener_ = nullptr;
  GSource* acceptSource_ = nullptr;
  guint acceptRetry_ = 0;
  bool acceptFailing_ = false;
  std::unique_ptr<ConnectionGate> gate_;
  BodyGate bodyGate_;
  AuthService auth_;
  StorageService storage_;
  FunctionsRegistry functions_;
  std::unique_ptr<ExportSweep> exportSweep_;
  std::unique_ptr<realtime::RealtimeServer> realtime_;
  // Where clients reach this server, once it listens.
  std::string baseUrl_;
};

}  // namespace tamlo::server
