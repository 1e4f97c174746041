#include "platform/http.h"

#include <gtest/gtest.h>

#include <string>

#include "support/run_loop.h"

namespace tamlo::platform {
namespace {

using tamlo::testing::runSync;

// A SoupServer on 127.0.0.1 with an ephemeral port, on the default context.
class LocalServer {
 public:
  LocalServer() {
    server_ = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server_, nullptr, &LocalServer::handle, this, nullptr);
    GError* err = nullptr;
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    soup_server_listen(server_, address, static_cast<SoupServerListenOptions>(0), &err);
    g_object_unref(address);
    g_object_unref(loopback);
    if (err) throw std::runtime_error(err->message);
    GSList* uris = soup_server_get_uris(server_);
    char* text = g_uri_to_string(static_cast<GUri*>(uris->data));
    base_ = text;
    g_free(text);
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~LocalServer() {
    for (auto* m : parked_) soup_server_message_unpause(m);
    g_object_unref(server_);
  }
  std::string url(const std::string& path) const { return base_.substr(0, base_.size() - 1) + path; }
  int parkedCount() const { return static_cast<int>(parked_.size()); }

 private:
  static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
    auto* self = static_cast<LocalServer*>(data);
    const std::string p = path;
    if (p == "/hello") {
      const char* method = soup_server_message_get_method(msg);
      std::string body = std::string("hello ") + method;
      soup_message_headers_append(soup_server_message_get_response_headers(msg), "X-Echo", "one");
      soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, body.data(), body.size());
      soup_server_message_set_status(msg, 200, nullptr);
    } else if (p == "/never") {
      // Never answers while the test runs.
      soup_server_message_pause(msg);
      self->parked_.push_back(msg);
    } else {
      soup_server_message_set_status(msg, 404, nullptr);
    }
  }

  SoupServer* server_;
  std::string base_;
  std::vector<SoupServerMessage*> parked_;
};

TEST(Http, RequestToALocalServer) {
  LocalServer server;
  SoupSession* session = soup_session_new();

  SoupMessage* ok = soup_message_new("GET", server.url("/hello").c_str());
  HttpResponse response = runSync(sendHttp(session, ok));
  g_object_unref(ok);
  EXPECT_EQ(response.status, 200u);
  EXPECT_EQ(response.body, "hello GET");
  EXPECT_EQ(response.header("x-echo"), "one");
  EXPECT_EQ(response.header("content-type"), "text/plain");
  EXPECT_FALSE(response.header("x-missing").has_value());

  SoupMessage* missing = soup_message_new("GET", server.url("/nothing").c_str());
  EXPECT_EQ(runSync(sendHttp(session, missing)).status, 404u) << "a status is a result, not an error";
  g_object_unref(missing);
  g_object_unref(session);
}

TEST(Http, TransportFailureAndCancellation) {
  SoupSession* session = soup_session_new();
  {
    // A port nobody listens on: take one from a server and close it.
    std::string url;
    {
      LocalServer gone;
      url = gone.url("/hello");
    }
    SoupMessage* msg = soup_message_new("GET", url.c_str());
    EXPECT_THROW(runSync(sendHttp(session, msg)), GioError);
    g_object_unref(msg);
  }
  {
    LocalServer server;
    GCancellable* cancel = g_cancellable_new();
    SoupMessage* msg = soup_message_new("GET", server.url("/never").c_str());
    auto done = start(sendHttp(session, msg, cancel));
    g_object_unref(msg);  // the request keeps its own reference
    ASSERT_TRUE(tamlo::testing::spinUntil([&] { return server.parkedCount() == 1; }));
    EXPECT_FALSE(done.isDone());
    g_cancellable_cancel(cancel);
    ASSERT_TRUE(tamlo::testing::spinUntil([&] { return done.isDone(); }));
    EXPECT_THROW(done.get(), CancelledError);
    g_object_unref(cancel);
  }
  g_object_unref(session);
}

TEST(Http, TimeoutAbandonsASilentServer) {
  LocalServer server;
  SoupSession* session = soup_session_new();
  GCancellable* cancel = g_cancellable_new();
  SoupMessage* msg = soup_message_new("GET", server.url("/never").c_str());
  SystemClock clock;
  EXPECT_THROW(runSync(withTimeout(clock, sendHttp(session, msg, cancel), 50, cancel)), TimeoutError);
  g_object_unref(msg);
  g_object_unref(cancel);
  // The abandoned request ends through its cancellable before the session goes.
  tamlo::testing::spinUntil([] { return false; }, 50);
  g_object_unref(session);
}

}  // namespace
}  // namespace tamlo::platform
