/*
 * Keeps the authentication session text in the secure store under sessionKey_ and a copy under
 * sessionKey_ plus "_backup". initialize must run first: migrate moves a session left in the
 * preference store over, and a missing or invalid session is then restored from its backup. When
 * the secure store fails, unavailable_ makes the reads answer as signed out until persistSession
 * writes again. isValidSession checks only the shape: a top-level object with both token keys.
 */
#include "accounts/resilient_local_storage.h"

#include <glib.h>

#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "platform/preference_store.h"
#include "platform/secure_store.h"

namespace tamlo {
namespace {

// Checks the shape without building a document: no depth limit to trip on and
// nothing of the text ends up in an error message.
class SessionShape : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Set when the key appears in the outermost object, whatever its value.
  bool hasAccess = false;
  bool hasRefresh = false;
  bool topIsObject = false;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  // depth_ counts the open objects and arrays: in {"a":{"access_token":1}} the key is met at depth
  // 2 and does not count.
  bool start_object(std::size_t) override {
    if (depth_ == 0) topIsObject = true;
    ++depth_;
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ == 1) {
      if (k == "access_token") hasAccess = true;
      if (k == "refresh_token") hasRefresh = true;
    }
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  // Returning false stops the parse, and sax_parse then returns false.
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) override {
    return false;
  }

 private:
  bool scalar() { return true; }
  int depth_ = 0;
};

constexpr const char* kTag = "auth";

}  // namespace

bool isValidSession(std::string_view text) {
  if (text.empty()) return false;
  SessionShape shape;
  bool parsed = false;
  try {
    // Any exception the library throws on this text counts as an invalid session.
    parsed = nlohmann::json::sax_parse(text, &shape);
  } catch (const nlohmann::json::exception&) {
    return false;
  }
  // Example: [{"access_token":"x","refresh_token":"y"}] parses, but its top is an array, so it is
  // invalid.
  return parsed && shape.topIsObject && shape.hasAccess && shape.hasRefresh;
}

std::string supabaseSessionKeyFor(std::string_view endpointUrl) {
  std::string host;
  if (GUri* uri = g_uri_parse(std::string(endpointUrl).c_str(), G_URI_FLAGS_NONE, nullptr)) {
    if (const char* h = g_uri_get_host(uri)) host = h;
    g_uri_unref(uri);
  }
  return "sb-" + host.substr(0, host.find('.')) + "-auth-token";
}

ResilientLocalStorage::ResilientLocalStorage(std::string sessionKey,
                                             std::shared_ptr<platform::SecureStore> secure,
                                             std::shared_ptr<platform::PreferenceStore> prefs)
    : sessionKey_(std::move(sessionKey)),
      backupKey_(sessionKey_ + "_backup"),
      secure_(std::move(secure)),
      prefs_(std::move(prefs)) {}

platform::SecureStore& ResilientLocalStorage::secure() const {
  return *secure_;
}
platform::PreferenceStore& ResilientLocalStorage::prefs() const {
  return *prefs_;
}

platform::Task<void> ResilientLocalStorage::migrate() {
  platform::PreferenceStore& old = prefs();
  auto legacy = old.getString(sessionKey_);
  // With nothing in the preference store there is nothing to move, and its keys are not touched.
  if (!legacy || legacy->empty()) co_return;
  auto current = co_await secure().read(sessionKey_);
  // A valid session already in the secure store wins; the old copy is only removed below.
  if (!current || !isValidSession(*current)) {
    co_await secure().write(sessionKey_, *legacy);
    auto legacyBackup = old.getString(backupKey_);
    // A valid old backup is kept as the backup; otherwise the old session serves as both.
    std::string backup = (legacyBackup && isValidSession(*legacyBackup)) ? *legacyBackup : *legacy;
    co_await secure().write(backupKey_, std::move(backup));
    log::line(kTag, "Session moved from the preference store to the secure store");
  }
  // When the first remove fails, the second is not tried. The throw reaches initialize as an
  // ordinary failure: it is logged, and the restore from the backup still runs.
  if (!old.remove(sessionKey_) || !old.remove(backupKey_)) {
    throw std::runtime_error("the old session could not be removed from the preference store");
  }
}

platform::Task<void> ResilientLocalStorage::initialize() {
  std::optional<std::string> failure;
  bool unreachable = false;
  try {
    co_await migrate();
  } catch (const platform::SecureStoreError& e) {
    failure = e.what();
    unreachable = true;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) log::error(kTag, "Session migration failed", *failure);
  if (unreachable) {
    // Already logged; the restore below would only fail the same way.
    unavailable_ = true;
    co_return;
  }

  failure.reset();
  try {
    auto current = co_await secure().read(sessionKey_);
    // The backup is copied back only when the current session is missing or invalid, and only if
    // the backup itself is valid.
    if (!current || !isValidSession(*current)) {
      auto backup = co_await secure().read(backupKey_);
      if (backup && isValidSession(*backup)) co_await secure().write(sessionKey_, *backup);
    }
  } catch (const platform::SecureStoreError& e) {
    failure = e.what();
  }
  if (failure) {
    // Start signed out rather than not at all; the backup stays for a later run.
    unavailable_ = true;
    log::error(kTag, "Secure store unavailable, starting without a session", *failure);
  }
}

platform::Task<bool> ResilientLocalStorage::hasAccessToken() {
  // Once the store failed at start, no read is tried and the app starts signed out.
  if (unavailable_) co_return false;
  auto current = co_await secure().read(sessionKey_);
  co_return current&& isValidSession(*current);
}

platform::Task<std::optional<std::string>> ResilientLocalStorage::accessToken() {
  if (unavailable_) co_return std::nullopt;
  co_return co_await secure().read(sessionKey_);
}

platform::Task<void> ResilientLocalStorage::persistSession(std::string session) {
  co_await secure().write(sessionKey_, session);
  co_await secure().write(backupKey_, std::move(session));
  // A successful write of both copies makes the store usable again for the reads above.
  unavailable_ = false;
}

platform::Task<void> ResilientLocalStorage::removePersistedSession() {
  // Read the flag before the first wait: the sign-out clears it when it ends.
  bool withBackup = explicitSignOut_;
  co_await secure().remove(sessionKey_);
  // Without an explicit sign-out the backup stays, so the next start can restore the session from
  // it.
  if (withBackup) co_await secure().remove(backupKey_);
}

platform::Task<std::optional<std::string>> ResilientLocalStorage::backupSession() {
  auto backup = co_await secure().read(backupKey_);
  // An invalid backup is answered as none, like a missing one.
  if (backup && isValidSession(*backup)) co_return backup;
  co_return std::nullopt;
}

platform::Task<void> ResilientLocalStorage::clearBackup() {
  co_await secure().remove(backupKey_);
}

}  // namespace tamlo
