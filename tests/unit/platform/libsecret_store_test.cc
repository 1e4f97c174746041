// The libsecret store. Cases that need a session bus run from
// with_session_bus.sh (a private dbus-run-session), which sets
// TAMLO_TEST_SESSION_BUS to "keyring" (an unlocked gnome-keyring-daemon) or
// "silent" (nobody answers for the Secret Service); elsewhere they skip.
#include "libsecret_store.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/run_loop.h"

namespace tamlo::secure {
namespace {

// An unset variable reads as empty, which is the case with no session bus.
std::string busMode() {
  const char* mode = std::getenv("TAMLO_TEST_SESSION_BUS");
  return mode ? mode : "";
}

// Collects answers in call order of arrival.
struct Answers {
  std::vector<Result> results;
  // The callback captures this, so the Answers object has to outlive every call it was given to.
  LibsecretStore::Callback next() {
    return [this](Result r) { results.push_back(std::move(r)); };
  }
  // Runs the main loop until n answers have arrived or guardMs milliseconds pass; it returns false
  // on the time-out.
  bool waitFor(size_t n, int64_t guardMs = 20000) {
    return tamlo::testing::spinUntil([&] { return results.size() >= n; }, guardMs);
  }
};

// Collects channel replies.
struct Replies {
  std::vector<std::pair<bool, std::string>> got;
  ChannelReply next() {
    return [this](bool ok, const std::string& json) { got.emplace_back(ok, json); };
  }
  bool waitFor(size_t n, int64_t guardMs = 20000) {
    return tamlo::testing::spinUntil([&] { return got.size() >= n; }, guardMs);
  }
};

TEST(LibsecretStore, WithoutASessionBusFailsAtOnceAsUnavailable) {
  // Runs only when TAMLO_TEST_SESSION_BUS is unset.
  if (!busMode().empty()) GTEST_SKIP() << "runs without a session bus";
  // An address nobody listens on; no display, so no autolaunch either.
  const char* saved = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string previous = saved ? saved : "";
  g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tamlo-test-bus", TRUE);
  // The store's time-out is 20 s, but the answers must arrive within 10 s. That shows the store
  // fails as unavailable right away and does not wait out the time-out.
  LibsecretStore store(/*timeoutMs=*/20000);
  Answers answers;
  const int64_t before = g_get_monotonic_time();
  store.write("session", "secret-value", answers.next());
  store.read("session", answers.next());
  store.remove("session", answers.next());
  ASSERT_TRUE(answers.waitFor(3));
  EXPECT_LT(g_get_monotonic_time() - before, 10'000'000) << "must not wait for the time-out";
  for (const Result& r : answers.results) {
    EXPECT_EQ(r.code, ErrorCode::Unavailable) << r.message;
    // No error message may contain the secret that was being written.
    EXPECT_EQ(r.message.find("secret-value"), std::string::npos);
  }
  Replies replies;
  // A channel call takes its arguments as JSON text and replies with an ok flag plus JSON that
  // carries a lowercase code.
  handleChannelCall(store, "write", R"({"key":"session","value":"secret-value"})", replies.next());
  ASSERT_TRUE(replies.waitFor(1));
  EXPECT_FALSE(replies.got[0].first);
  EXPECT_NE(replies.got[0].second.find(R"("code":"unavailable")"), std::string::npos)
      << replies.got[0].second;
  EXPECT_EQ(replies.got[0].second.find("secret-value"), std::string::npos);
  // Restores the bus address, or removes it if none was set before.
  if (saved) {
    g_setenv("DBUS_SESSION_BUS_ADDRESS", previous.c_str(), TRUE);
  } else {
    g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

TEST(LibsecretStore, RefusesKeysAndValuesLibsecretWouldCut) {
  LibsecretStore store;
  Answers answers;
  bool answeredInline = false;
  // A read with an empty key: its callback must not run inside the call, only later from the main
  // loop.
  store.read("", [&](Result) { answeredInline = true; });
  EXPECT_FALSE(answeredInline) << "answers come from the main loop";
  // A key with an embedded NUL (three bytes) and a value with a NUL after "before" are both
  // refused with Error.
  store.write(std::string("k\0x", 3), "v", answers.next());
  store.write("k", std::string("before\0after", 12), answers.next());
  ASSERT_TRUE(answers.waitFor(2));
  EXPECT_EQ(answers.results[0].code, ErrorCode::Error);
  EXPECT_EQ(answers.results[1].code, ErrorCode::Error);
  // The empty-key read gets its answer here, from the main loop. Only its arrival is checked, not
  // its code.
  tamlo::testing::spinUntil([&] { return answeredInline; }, 5000);
  EXPECT_TRUE(answeredInline);
}

TEST(LibsecretStore, ChannelRefusesMalformedCalls) {
  LibsecretStore store;
  Replies replies;
  // Malformed calls: text that is not JSON, JSON that is not an object, an empty or non-string
  // key, a write with no value or a null value, and an unknown method name.
  const char* calls[][2] = {
      {"read", "not json"},         {"read", "[1]"},
      {"read", R"({"key":""})"},    {"read", R"({"key":7})"},
      {"write", R"({"key":"k"})"},  {"write", R"({"key":"k","value":null})"},
      {"rename", R"({"key":"k"})"},
  };
  for (const auto& call : calls) handleChannelCall(store, call[0], call[1], replies.next());
  // None of the replies arrive during the handleChannelCall calls themselves.
  EXPECT_TRUE(replies.got.empty()) << "replies come from the main loop";
  ASSERT_TRUE(replies.waitFor(std::size(calls)));
  for (const auto& [ok, json] : replies.got) {
    EXPECT_FALSE(ok);
    EXPECT_NE(json.find(R"("code":"error")"), std::string::npos) << json;
  }
}

TEST(LibsecretKeyring, RoundTripOverwriteAndRemove) {
  if (busMode() != "keyring") GTEST_SKIP() << "needs with_session_bus.sh keyring";
  LibsecretStore store;
  Answers a;
  const std::string session = R"({"access_token":"a.b.c","user":{"name":"Žana ✓"}})";
  // Made back to back: the store keeps their order.
  store.read("missing", a.next());
  store.write("session", "first", a.next());
  store.write("session", session, a.next());
  store.write("backup", std::string(64 * 1024, 'x'), a.next());
  store.read("session", a.next());
  store.read("backup", a.next());
  store.remove("session", a.next());
  store.read("session", a.next());
  store.remove("session", a.next());
  store.read("backup", a.next());
  ASSERT_TRUE(a.waitFor(10));
  // Every call succeeds, including the read of a missing key and the second removal.
  for (const Result& r : a.results) ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_FALSE(a.results[0].value.has_value());
  EXPECT_EQ(a.results[4].value, session);
  EXPECT_EQ(a.results[5].value, std::string(64 * 1024, 'x'));
  EXPECT_FALSE(a.results[7].value.has_value()) << "removed";
  EXPECT_EQ(a.results[9].value, std::string(64 * 1024, 'x')) << "other keys stay";
}

TEST(LibsecretKeyring, ChannelCalls) {
  if (busMode() != "keyring") GTEST_SKIP() << "needs with_session_bus.sh keyring";
  LibsecretStore store;
  Replies r;
  // Write and delete reply "{}". Read replies with {"value": …}, which holds the stored string
  // escaped as JSON, or null once the key has been deleted.
  handleChannelCall(store, "write", R"({"key":"velkanstrom.session","value":"{\"t\":\"ü\"}"})", r.next());
  handleChannelCall(store, "read", R"({"key":"velkanstrom.session"})", r.next());
  handleChannelCall(store, "delete", R"({"key":"velkanstrom.session"})", r.next());
  handleChannelCall(store, "read", R"({"key":"velkanstrom.session"})", r.next());
  ASSERT_TRUE(r.waitFor(4));
  const std::vector<std::pair<bool, std::string>> expected = {
      {true, "{}"}, {true, R"({"value":"{\"t\":\"ü\"}"})"}, {true, "{}"}, {true, R"({"value":null})"}};
  EXPECT_EQ(r.got, expected);
}

// Owns the Secret Service name on a connection of its own and drops every
// call to it, like a service stuck behind an unanswered unlock prompt.
class SilentSecretService {
 public:
  // Opens a separate session-bus connection and installs a filter that drops incoming method
  // calls. It then claims the Secret Service name, so any client calls reach this connection and
  // are never answered.
  SilentSecretService() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) throw std::runtime_error(error->message);
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!connection_) throw std::runtime_error(error->message);
    // Returning nullptr after the unref drops the message. Method returns are not calls and pass
    // through, so the RequestName reply below still arrives.
    g_dbus_connection_add_filter(
        connection_,
        [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) -> GDBusMessage* {
          if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
            g_object_unref(message);
            return nullptr;
          }
          return message;
        },
        nullptr, nullptr);
    // Asks for the name with DO_NOT_QUEUE. A reply of 1 means this connection became the primary
    // owner; any other value means someone else already holds the name.
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) throw std::runtime_error(error->message);
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    if (result != 1) throw std::runtime_error("could not own org.freedesktop.secrets");
  }
  // Closing the connection gives up the name.
  ~SilentSecretService() {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }

 private:
  GDBusConnection* connection_ = nullptr;
};

TEST(LibsecretSilentService, EveryCallEndsWithTheTimeout) {
  if (busMode() != "silent") GTEST_SKIP() << "needs with_session_bus.sh silent";
  SilentSecretService service;
  // A 300 ms time-out. Both calls are made at once, so the second one waits behind the first.
  LibsecretStore store(/*timeoutMs=*/300);
  Answers a;
  const int64_t before = g_get_monotonic_time();
  store.read("session", a.next());
  store.write("session", "value", a.next());
  ASSERT_TRUE(a.waitFor(2, 10000));
  const int64_t tookMs = (g_get_monotonic_time() - before) / 1000;
  for (const Result& r : a.results) EXPECT_EQ(r.code, ErrorCode::Timeout) << r.message;
  // A call queued behind a hanging one is bounded from when it was made.
  EXPECT_LT(tookMs, 3000);
  // The cancelled calls end; a later call is answered again.
  store.remove("session", a.next());
  // The service is still silent, so the later call also ends with Timeout instead of hanging.
  ASSERT_TRUE(a.waitFor(3, 10000));
  EXPECT_EQ(a.results[2].code, ErrorCode::Timeout);

  Replies replies;
  handleChannelCall(store, "read", R"({"key":"session"})", replies.next());
  ASSERT_TRUE(replies.waitFor(1, 10000));
  EXPECT_FALSE(replies.got[0].first);
  // A channel read against the silent service replies not ok, with code "timeout".
  EXPECT_NE(replies.got[0].second.find(R"("code":"timeout")"), std::string::npos) << replies.got[0].second;
}

// classify maps a GError's domain and code to a store ErrorCode. The table below lists which
// errors count as unavailable, which as a time-out, and that anything else is a plain Error.
TEST(LibsecretStore, ClassifiesServiceErrors) {
  struct Case {
    GQuark domain;
    int code;
    ErrorCode expected;
  };
  const Case cases[] = {
      {G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN, ErrorCode::Unavailable},
      {G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_CHILD_EXITED, ErrorCode::Unavailable},
      {G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY, ErrorCode::Timeout},
      {G_IO_ERROR, G_IO_ERROR_FAILED, ErrorCode::Unavailable},  // no bus to connect to
      {G_IO_ERROR, G_IO_ERROR_CANCELLED, ErrorCode::Timeout},
      {SECRET_ERROR, SECRET_ERROR_IS_LOCKED, ErrorCode::Unavailable},
      {G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, ErrorCode::Error},
  };
  for (const Case& c : cases) {
    GError* e = g_error_new_literal(c.domain, c.code, "x");
    EXPECT_EQ(LibsecretStore::classify(e), c.expected) << g_quark_to_string(c.domain) << " " << c.code;
    g_error_free(e);
  }
}

}  // namespace
}  // namespace tamlo::secure
