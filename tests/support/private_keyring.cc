/*
 * Gives a test its own session bus and a Secret Service keyring by running dbus-daemon and
 * gnome-keyring-daemon as children. The constructor makes home, data and run folders under the
 * given folder. It starts the bus and reads its address from the bus's standard output. It then
 * starts the keyring on that bus with HOME and XDG folders pointing inside the test folder, and
 * polls the bus until the secrets name has an owner. env() hands out only the bus address, and the
 * destructor stops both children.
 */
#include "support/private_keyring.h"

#include <gio/gio.h>
#include <glib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "support/app_journey.h"

namespace tamlo::testing {

namespace {

// Entries in extra come first, and a parent entry whose name appears in extra is dropped. For
// example, extra HOME=/t/home and a parent HOME=/home/u yield only HOME=/t/home. Returns -1 when
// the spawn fails.
pid_t spawnWithPipes(const std::vector<std::string>& argv, const EnvList& extra, int* in, int* out) {
  // The private folders replace the caller's: with both, the daemon took the
  // first HOME, the one every test shares, and a later test's app found an
  // earlier test's session in that login keyring.
  std::vector<std::string> env;
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    const std::string name = kv.substr(0, kv.find('='));
    if (std::none_of(extra.begin(), extra.end(), [&](const auto& x) { return x.first == name; }))
      env.push_back(kv);
  }
  // The char pointers point into argv and env, which outlive the spawn call.
  std::vector<char*> cargs, cenv;
  for (const auto& a : argv) cargs.push_back(const_cast<char*>(a.c_str()));
  for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cargs.push_back(nullptr);
  cenv.push_back(nullptr);
  GPid pid = -1;
  GError* error = nullptr;
  // With DO_NOT_REAP_CHILD the pid stays valid for stop's waitpid. Standard error is discarded,
  // and a null in or out opens no pipe for that stream.
  if (!g_spawn_async_with_pipes(
          nullptr, cargs.data(), cenv.data(),
          GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
          nullptr, &pid, in, out, nullptr, &error)) {
    g_clear_error(&error);
    return -1;
  }
  return pid;
}

// Blocks until the child exits after SIGTERM. Setting pid to -1 makes a second call do nothing.
void stop(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

}  // namespace

PrivateKeyring::PrivateKeyring(const std::string& folder) : folder_(folder) {
  for (const char* sub : {"home", "data", "run"}) std::filesystem::create_directories(folder_ + "/" + sub);
  // The runtime folder is made owner-only, as the XDG base directory rules require of
  // XDG_RUNTIME_DIR.
  chmod((folder_ + "/run").c_str(), 0700);
  // The && means the keyring is started only once a bus address was read.
  ready_ = startBus() && startKeyring();
}

PrivateKeyring::~PrivateKeyring() {
  // The keyring stops before the bus it is attached to.
  stop(keyring_);
  stop(bus_);
}

EnvList PrivateKeyring::env() const {
  return {{"DBUS_SESSION_BUS_ADDRESS", address_}};
}

bool PrivateKeyring::startBus() {
  int out = -1;
  // --print-address=1 makes the daemon write its address to descriptor 1, the pipe read below up
  // to the first newline.
  bus_ = spawnWithPipes({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, {}, nullptr, &out);
  if (bus_ <= 0) return false;
  char c;
  while (read(out, &c, 1) == 1 && c != '\n') address_.push_back(c);
  close(out);
  return !address_.empty();
}

bool PrivateKeyring::startKeyring() {
  // A fresh login keyring is made with the password read from standard input.
  const EnvList env = {{"DBUS_SESSION_BUS_ADDRESS", address_},
                       {"HOME", folder_ + "/home"},
                       {"XDG_DATA_HOME", folder_ + "/data"},
                       {"XDG_RUNTIME_DIR", folder_ + "/run"}};
  int in = -1;
  keyring_ = spawnWithPipes({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, env,
                            &in, nullptr);
  if (keyring_ <= 0) return false;
  const std::string password = "tamlo-test-password";
  // Closing the pipe right after the write ends the keyring's standard input.
  const bool written = write(in, password.data(), password.size()) == static_cast<ssize_t>(password.size());
  close(in);
  // Ready only if the whole password was written and waitFor, given 10000, sees secretsAnswer turn
  // true.
  return written && waitFor([&] { return secretsAnswer(); }, 10000);
}

bool PrivateKeyring::secretsAnswer() const {
  // Each poll opens a new connection that authenticates and registers with the bus, so it can call
  // the bus's own methods.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!bus) return false;
  // Asks the bus whether any process owns org.freedesktop.secrets, waiting at most 2000 ms. An
  // error or timeout leaves owned as FALSE.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
      nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owned;
}

}  // namespace tamlo::testing
