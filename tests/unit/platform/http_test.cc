/*
 * Exercises sendHttp over a libsoup session against a local server. A reply's status, body and
 * headers are read back, and a 404 comes back as a status rather than as a throw. A refused
 * connection throws GioError. Cancelling the GCancellable of an unanswered request gives
 * CancelledError. withTimeout gives TimeoutError when the server never replies.
 */
#include "platform/http.h"

#include <gtest/gtest.h>

#include <string>

#include "support/local_http_server.h"
#include "support/run_loop.h"

namespace tamlo::platform {
namespace {

using tamlo::testing::runSync;

// /hello answers "hello <method>" with an X-Echo header, /never never answers.
class LocalServer : public tamlo::testing::LocalHttpServer {
 public:
  // The static answer function is the server's only handler, and it routes requests by path.
  LocalServer() : LocalHttpServer(&LocalServer::answer) {}

 private:
  static Reply answer(const Request& request) {
    if (request.path == "/hello") {
      return {.body = "hello " + request.method, .contentType = "text/plain", .headers = {{"X-Echo", "one"}}};
    }
    // A parked request is held open with no reply, and parkedCount reports how many are held.
    if (request.path == "/never") return {.park = true};
    return {.status = 404};
  }
};

TEST(Http, RequestToALocalServer) {
  LocalServer server;
  SoupSession* session = soup_session_new();

  SoupMessage* ok = soup_message_new("GET", server.url("/hello").c_str());
  HttpResponse response = runSync(sendHttp(session, ok));
  g_object_unref(ok);
  EXPECT_EQ(response.status, 200u);
  EXPECT_EQ(response.body, "hello GET");
  // The server sends "X-Echo", and asking for "x-echo" finds it, so header lookup ignores case.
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
      // The server dies at the end of this block, which closes its port. The kept URL then points
      // at a port with nobody listening.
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
    // start runs the request without blocking, so the test can cancel it while it is in flight.
    auto done = start(sendHttp(session, msg, cancel));
    g_object_unref(msg);  // the request keeps its own reference
    // Cancelling only after the server holds the request makes the cancellation hit a request in
    // flight, not one that never went out.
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
  // The same cancellable goes to both sendHttp and withTimeout. When 50 ms pass, the timeout can
  // end the underlying request as well as the wait.
  EXPECT_THROW(runSync(withTimeout(clock, sendHttp(session, msg, cancel), 50, cancel)), TimeoutError);
  g_object_unref(msg);
  g_object_unref(cancel);
  // The abandoned request ends through its cancellable before the session goes.
  tamlo::testing::spinUntil([] { return false; }, 50);
  g_object_unref(session);
}

}  // namespace
}  // namespace tamlo::platform
