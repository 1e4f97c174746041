// The secure store reached through the engine registry: values round-trip,
// and an unreachable extension makes the fallback keep values in memory.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "bridge/channel_secure_store.h"
#include "platform/log.h"
#include "support/run_loop.h"
#include "tamlo_engine.h"

namespace {

using tamlo::testing::runSync;

// Stands in for the secure-storage extension's backing store. When unavailable is set, every call
// fails before the map is touched.
struct FakeKeyring {
  std::map<std::string, std::string> items;
  bool unavailable = false;
};

// Serves each call on the secure-storage channel. args is a JSON object with "key", plus "value"
// for write. Write and delete change the map and answer an empty object. Read answers {"value":
// ...} with null for an absent key, so a missing key differs from an empty value. Any other method
// name still succeeds with an empty object.
void handle(const char* method, const char* args, TamloResponder* r, gpointer data) {
  auto* k = static_cast<FakeKeyring*>(data);
  if (k->unavailable) {
    // Finishing with FALSE and an error object is how the channel reports a keyring that cannot be
    // reached.
    tamlo_responder_finish(r, FALSE, R"({"code":"unavailable","message":"no secret service"})");
    return;
  }
  auto a = nlohmann::json::parse(args);
  const std::string m = method;
  const std::string key = a["key"];
  if (m == "write") k->items[key] = a["value"];
  if (m == "delete") k->items.erase(key);
  nlohmann::json out = nlohmann::json::object();
  if (m == "read")
    out["value"] = k->items.count(key) ? nlohmann::json(k->items[key]) : nlohmann::json(nullptr);
  tamlo_responder_finish(r, TRUE, out.dump().c_str());
}

class ChannelSecureStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An engine view needs GTK up; without a display the whole fixture is skipped.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    view_ = tamlo_engine_view_new(tamlo_engine_project_new());
    // Sinks the floating reference so the fixture owns the view and TearDown's unref frees it.
    g_object_ref_sink(view_);
    auto* registrar = tamlo_registry_get_registrar(registry(), TAMLO_CHANNEL_SECURE_STORAGE);
    // The handler gets a pointer to this fixture's keyring_, so every test can inspect and steer
    // what the extension sees.
    tamlo_registrar_set_handler(registrar, handle, &keyring_, nullptr);
  }
  void TearDown() override {
    // view_ stays null when SetUp skipped, hence the guard.
    if (view_) g_object_unref(view_);
  }
  TamloRegistry* registry() { return tamlo_engine_view_get_registry(view_); }
  TamloEngineView* view_ = nullptr;
  FakeKeyring keyring_;
};

TEST_F(ChannelSecureStoreTest, ValuesRoundTripThroughTheExtension) {
  tamlo::ui::ChannelSecureStore store(registry());
  // runSync waits for the write to finish before the map is checked.
  runSync(store.write("sb-x-auth-token", "{\"access_token\":\"a\"}"));
  EXPECT_EQ(keyring_.items["sb-x-auth-token"], "{\"access_token\":\"a\"}");
  EXPECT_EQ(runSync(store.read("sb-x-auth-token")), std::optional<std::string>("{\"access_token\":\"a\"}"));
  runSync(store.remove("sb-x-auth-token"));
  // After remove, the handler answers null, which the store reports as nullopt.
  EXPECT_EQ(runSync(store.read("sb-x-auth-token")), std::nullopt);
}

TEST_F(ChannelSecureStoreTest, UnreachableKeyringFallsBackToMemoryWithOneLogLine) {
  // From here every call answers "unavailable" without reaching the map.
  keyring_.unavailable = true;
  auto channel = std::make_shared<tamlo::ui::ChannelSecureStore>(registry());
  // The bare channel surfaces the failure as SecureStoreError; only the fallback wrapper below
  // absorbs it.
  EXPECT_THROW(runSync(channel->read("k")), tamlo::platform::SecureStoreError);
  tamlo::platform::FallbackSecureStore store(channel);
  // Capture starts after the bare read, so only the fallback's logging is counted.
  tamlo::log::Capture capture;
  runSync(store.write("k", "secret-value"));
  runSync(store.write("k2", "other"));
  EXPECT_EQ(runSync(store.read("k")), std::optional<std::string>("secret-value"));
  EXPECT_TRUE(store.usingMemory());
  // Both writes stayed in memory; nothing reached the fake keyring.
  EXPECT_TRUE(keyring_.items.empty());
  EXPECT_EQ(capture.text().find("secret-value"), std::string::npos) << "values are never logged";
  auto lines = std::count(capture.text().begin(), capture.text().end(), '\n');
  // Two writes give one line: the switch to memory is logged once, not per call.
  EXPECT_EQ(lines, 1) << capture.text();
}

TEST_F(ChannelSecureStoreTest, MissingExtensionCountsAsUnavailable) {
  // A second view with no handler set for the secure-storage channel, so calls find no extension
  // at all.
  TamloEngineView* bare = tamlo_engine_view_new(tamlo_engine_project_new());
  g_object_ref_sink(bare);
  tamlo::ui::ChannelSecureStore store(tamlo_engine_view_get_registry(bare));
  try {
    runSync(store.read("k"));
    ADD_FAILURE() << "expected an error";
  } catch (const tamlo::platform::SecureStoreError& e) {
    // A missing extension must report unreachable() just as an "unavailable" answer does.
    EXPECT_TRUE(e.unreachable());
  }
  g_object_unref(bare);
}

}  // namespace
