// A second stand-in on the same database started with auto_confirm and
// without test hooks: sign-up answers a session at once and writes no mail,
// and no test hook answers.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "server/backend/backend_fixture.h"

namespace tamlo::server::testing {
namespace {

class AutoConfirmServer {
 public:
  AutoConfirmServer() {
    const char* bin = std::getenv("TAMLO_TEST_BINARY_DIR");
    const char* db = std::getenv("TAMLO_TEST_DATABASE_URL");
    if (bin == nullptr || db == nullptr) return;
    char tmpl[] = "/tmp/tamlo-auto-confirm.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    const std::string ready = dir_ + "/ready";
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_SILENCE);
    g_subprocess_launcher_setenv(launcher, "TAMLO_BACKEND_DATABASE_URL", db, TRUE);
    g_subprocess_launcher_setenv(launcher, "TAMLO_JWT_SECRET", jwtSecret().c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "TAMLO_BACKEND_ANON_KEY", anonKey().c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "TAMLO_BACKEND_SERVICE_KEY", serviceKey().c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "TAMLO_BACKEND_LISTEN", "127.0.0.1:0", TRUE);
    g_subprocess_launcher_setenv(launcher, "TAMLO_BACKEND_DATA_DIR", dir_.c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "TAMLO_BACKEND_AUTO_CONFIRM", "true", TRUE);
    const std::string exe = std::string(bin) + "/bin/tamlo-backend";
    process_ =
        g_subprocess_launcher_spawn(launcher, nullptr, exe.c_str(), "--ready-file", ready.c_str(), nullptr);
    g_object_unref(launcher);
    for (int i = 0; i < 400 && process_ != nullptr && url_.empty(); ++i) {
      std::ifstream in(ready);
      std::getline(in, url_);
      if (url_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  ~AutoConfirmServer() {
    if (process_ != nullptr) {
      g_subprocess_send_signal(process_, SIGTERM);
      g_subprocess_wait(process_, nullptr, nullptr);
      g_object_unref(process_);
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  const std::string& url() const { return url_; }
  const std::string& dir() const { return dir_; }

 private:
  GSubprocess* process_ = nullptr;
  std::string dir_;
  std::string url_;
};

TEST(AuthAutoConfirm, SignUpAnswersASessionAndSendsNoMail) {
  REQUIRE_BACKEND();
  AutoConfirmServer server;
  ASSERT_FALSE(server.url().empty()) << "the auto-confirm stand-in did not start";
  // request() talks to TAMLO_BACKEND_URL: point it at the second server for this process.
  const std::string original = backendUrl();
  setenv("TAMLO_BACKEND_URL", server.url().c_str(), 1);
  const std::string email = randomId("auto") + "@example.test";
  const nlohmann::json body = {
      {"email", email}, {"password", "long enough"}, {"data", {{"display_name", "Bo"}}}};
  const Reply r = request("POST", "/auth/v1/signup", body.dump());
  RequestOptions o;
  if (r.status == 200) o.token = r.json().value("access_token", "");
  const Reply user = request("GET", "/auth/v1/user", {}, o);
  const Reply signIn = request("POST", "/auth/v1/token?grant_type=password",
                               nlohmann::json{{"email", email}, {"password", "long enough"}}.dump());
  RequestOptions service;
  service.apikey = serviceKey();
  const Reply hook = request("GET", "/_test/outbox", {}, service);
  const Reply grantsHook =
      request("POST", "/_test/oauth-grants", R"({"user_id":"x","client_id":"y"})", service);
  setenv("TAMLO_BACKEND_URL", original.c_str(), 1);

  ASSERT_EQ(r.status, 200) << r.body;
  const auto s = r.json();
  EXPECT_EQ(s.at("token_type"), "bearer");
  EXPECT_FALSE(s.at("refresh_token").get<std::string>().empty());
  EXPECT_FALSE(s.at("user").at("email_confirmed_at").is_null());
  EXPECT_EQ(user.status, 200) << user.body;
  EXPECT_EQ(signIn.status, 200) << signIn.body;
  EXPECT_FALSE(std::filesystem::exists(server.dir() + "/outbox"));
  EXPECT_EQ(hook.status, 404);
  EXPECT_EQ(grantsHook.status, 404);
  const auto rows = adminSql(
      "select display_name from public.profiles p join auth.users u on u.id = p.id"
      " where u.email = $1",
      {email});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].value_or(""), "Bo");
}

}  // namespace
}  // namespace tamlo::server::testing
