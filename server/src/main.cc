// tamlo-backend: the local stand-in for the hosted backend.
//   tamlo-backend [--config FILE] [--test-hooks] [--ready-file FILE] [--print-keys]
#include <glib-unix.h>
#include <glib.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "catalogue.h"
#include "config.h"
#include "jwt.h"
#include "log.h"
#include "migrations.h"
#include "pg_pool.h"
#include "rest_server.h"

using namespace tamlo::server;

namespace {

// Exit status 2 for any unknown argument, or for a flag that is missing its value.
int usage() {
  std::fputs(
      "usage: tamlo-backend [--config FILE] [--test-hooks] [--ready-file FILE] [--print-keys]\n"
      "  --config FILE      key = value settings (listen, database_url, jwt_secret, anon_key,\n"
      "                     service_key, data_dir, pool_size, ...); the environment fills the rest\n"
      "  --test-hooks       serve /_test/... helpers (tests only)\n"
      "  --ready-file FILE  write the base URL into FILE once the server answers\n"
      "  --print-keys       print ANON_KEY=... and SERVICE_KEY=... for the secret and exit\n",
      stderr);
  return 2;
}

// Every client connection holds a descriptor: use all the hard limit allows.
void raiseDescriptorLimit() {
  rlimit limit{};
  // Nothing is done when the limit cannot be read or the soft limit already equals the hard one; a
  // failed raise is only logged.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) log::line("backend", "cannot raise the open file limit");
}

// Returning G_SOURCE_CONTINUE keeps the handler installed; quitting the loop lets main() free it,
// log the stop and return 0.
gboolean onSignal(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  std::string configPath, readyFile;
  bool printKeys = false, testHooks = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A flag that needs a value but comes last falls through to usage().
    if (arg == "--config" && i + 1 < argc) {
      configPath = argv[++i];
    } else if (arg == "--ready-file" && i + 1 < argc) {
      readyFile = argv[++i];
    } else if (arg == "--print-keys") {
      printKeys = true;
    } else if (arg == "--test-hooks") {
      testHooks = true;
    } else {
      return usage();
    }
  }
  Config config;
  if (auto err = loadConfig(configPath, config)) {
    log::line("config", *err);
    return 1;
  }
  // Test hooks come only from the command line and override whatever loadConfig set.
  config.testHooks = testHooks;
  if (printKeys) {
    // Keys set in the config are printed as given, and missing ones are derived from the JWT
    // secret; the program then exits without touching the database.
    const std::string anon =
        config.anonKey.empty() ? deriveRoleKey("anon", config.jwtSecret) : config.anonKey;
    const std::string service =
        config.serviceKey.empty() ? deriveRoleKey("service_role", config.jwtSecret) : config.serviceKey;
    std::printf("ANON_KEY=%s\nSERVICE_KEY=%s\n", anon.c_str(), service.c_str());
    return 0;
  }

  raiseDescriptorLimit();
  std::string error;
  // This single blocking connection serves only setup: migrations run first, then the catalogue is
  // read from the migrated schema, and the connection is closed before the pool opens.
  PGconn* admin = connectBlocking(config.databaseUrl, error);
  if (admin == nullptr) {
    log::line("db", "cannot connect: " + error);
    return 1;
  }
  if (auto err = applyMigrations(admin, embeddedMigrations())) {
    log::line("migrate", *err);
    PQfinish(admin);
    return 1;
  }
  Catalogue catalogue;
  if (auto err = catalogue.load(admin)) {
    log::line("db", "cannot read the catalogue: " + *err);
    PQfinish(admin);
    return 1;
  }
  PQfinish(admin);

  PgPool::Options poolOptions;
  poolOptions.size = config.poolSize;
  poolOptions.statementTimeoutMs = config.statementTimeoutMs;
  poolOptions.perCaller = config.poolPerCaller;
  // Tree size and depth limits travel to the pool as custom tamlo.* settings.
  poolOptions.settings = {{"tamlo.max_tree_nodes", std::to_string(config.maxTreeNodes)},
                          {"tamlo.max_tree_depth", std::to_string(config.maxTreeDepth)}};
  PgPool pool(config.databaseUrl, poolOptions);
  if (auto err = pool.open()) {
    log::line("db", *err);
    return 1;
  }
  RestServer server(config, catalogue, pool);
  std::string url;
  if (auto err = server.listen(url)) {
    log::line("http", "cannot listen on " + config.listenHost + ":" + std::to_string(config.listenPort) +
                          ": " + *err);
    return 1;
  }
  log::line("backend", "listening on " + url + (testHooks ? " (test hooks on)" : ""));
  // The URL is written under a temporary name and then renamed, so anyone watching the ready file
  // sees either the complete URL or nothing; write and rename errors are not checked.
  if (!readyFile.empty()) {
    const std::string tmp = readyFile + ".tmp";
    std::ofstream(tmp) << url << "\n";
    std::rename(tmp.c_str(), readyFile.c_str());
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // SIGTERM and SIGINT both stop the loop, after which main logs the stop and exits with 0.
  g_unix_signal_add(SIGTERM, onSignal, loop);
  g_unix_signal_add(SIGINT, onSignal, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  log::line("backend", "stopped");
  return 0;
}
