// What the realtime benchmarks share: a stand-in of their own, writes to
// todos through it, and percentiles of latencies.
#pragma once

#include <benchmark/benchmark.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/backend/backend_fixture.h"
#include "server/backend/own_server.h"

namespace tamlo::server::testing {

// A stand-in of the benchmark's own on the throwaway database, with these
// settings; null, and the state told why, when there is none.
inline std::unique_ptr<OwnServer> startOwnServer(benchmark::State& state, const std::string& settings) {
  if (!backendAvailable()) {
    state.SkipWithError("TAMLO_BACKEND_URL is not set");
    return nullptr;
  }
  if (std::getenv("TAMLO_TEST_BINARY_DIR") == nullptr) {
    // bin/<name>_bench → the build folder.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe");
    setenv("TAMLO_TEST_BINARY_DIR", exe.parent_path().parent_path().c_str(), 1);
  }
  auto server = std::make_unique<OwnServer>(OwnServer::Options{settings, true, 0});
  if (server->started()) return server;
  state.SkipWithError("the stand-in did not start");
  return nullptr;
}

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// A POST of `body` (rows of todos) as the token's user.
inline SoupMessage* postTodos(const std::string& token, const std::string& body) {
  SoupMessage* msg = soup_message_new("POST", (backendUrl() + "/rest/v1/todos").c_str());
  SoupMessageHeaders* h = soup_message_get_request_headers(msg);
  soup_message_headers_replace(h, "apikey", anonKey().c_str());
  soup_message_headers_replace(h, "Authorization", ("Bearer " + token).c_str());
  soup_message_headers_replace(h, "Prefer", "return=minimal");
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  soup_message_set_request_body_from_bytes(msg, "application/json", bytes);
  g_bytes_unref(bytes);
  return msg;
}

// Sends the write without waiting, so the sockets are read meanwhile; `done`
// gets the time its answer came (monotonic microseconds).
inline void postAsync(SoupSession* session, const std::string& token, const nlohmann::json& rows,
                      gint64* done) {
  SoupMessage* msg = postTodos(token, rows.dump());
  soup_session_send_and_read_async(
      session, msg, G_PRIORITY_DEFAULT, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer at) {
        if (GBytes* reply = soup_session_send_and_read_finish(SOUP_SESSION(source), result, nullptr))
          g_bytes_unref(reply);
        *static_cast<gint64*>(at) = g_get_monotonic_time();
      },
      done);
  g_object_unref(msg);
}

}  // namespace tamlo::server::testing
