/*
 * Builds the account page's data calls on the REST and auth clients. API keys are listed from the
 * api_keys table and created, rotated or revoked through RPCs. Connected apps come from OAuth
 * grants, newest first. Mail flags are single boolean columns of the caller's profiles row. The
 * inbound mail address uses the optional cache as a fallback when the request fails and keeps it
 * in step with each successful answer.
 */
#include "account_page/account_backend.h"

#include <algorithm>
#include <stdexcept>

#include "models/iso_time.h"

namespace tamlo::account {

const char* columnOf(MailFlag flag) {
  // Any flag other than notifyNewTask maps to the AI summary column.
  return flag == MailFlag::notifyNewTask ? "mail_notify_new_task" : "mail_ai_summary";
}

bool fallbackOf(MailFlag flag) {
  // The value to assume when a flag cannot be read: true only for new-task notices.
  return flag == MailFlag::notifyNewTask;
}

std::vector<ConnectedApp> connectedAppsFrom(const std::vector<platform::backend::OAuthGrant>& grants) {
  std::vector<ConnectedApp> apps;
  for (const auto& g : grants) {
    // A grant time that cannot be parsed becomes INT64_MIN, so that app sorts last.
    apps.push_back({g.clientId, g.clientName, models::parseIsoTime(g.grantedAt).value_or(INT64_MIN)});
  }
  // A stable sort keeps the grants' own order among apps with equal times.
  std::stable_sort(apps.begin(), apps.end(), [](const ConnectedApp& a, const ConnectedApp& b) {
    return a.grantedAtMs > b.grantedAtMs;
  });
  return apps;
}

platform::Task<std::vector<ApiKeyInfo>> AccountBackend::listKeys() {
  const auto rows = co_await rest_.from("api_keys")
                        .select("id,name,prefix,created_at,last_used_at,revoked_at")
                        .order("created_at", platform::backend::Order::Descending)
                        .get();
  std::vector<ApiKeyInfo> keys;
  for (const auto& row : rows) keys.push_back(ApiKeyInfo::fromRow(nlohmann::json(row)));
  co_return keys;
}

platform::Task<std::string> AccountBackend::createKey(std::string name) {
  nlohmann::ordered_json args = {{"p_name", std::move(name)}};
  const auto answer = co_await rest_.rpc("create_api_key", std::move(args));
  // Creating and rotating both return only the secret drawn from the RPC answer by
  // createdKeySecret.
  co_return createdKeySecret(nlohmann::json(answer));
}

platform::Task<std::string> AccountBackend::rotateKey(std::string id) {
  nlohmann::ordered_json args = {{"p_id", std::move(id)}};
  const auto answer = co_await rest_.rpc("rotate_api_key", std::move(args));
  co_return createdKeySecret(nlohmann::json(answer));
}

platform::Task<void> AccountBackend::revokeKey(std::string id) {
  nlohmann::ordered_json args = {{"p_id", std::move(id)}};
  co_await rest_.rpc("revoke_api_key", std::move(args));
}

platform::Task<std::vector<ConnectedApp>> AccountBackend::listApps() {
  co_return connectedAppsFrom(co_await auth_.listOAuthGrants());
}

platform::Task<void> AccountBackend::revokeApp(std::string clientId) {
  co_await auth_.revokeOAuthGrant(std::move(clientId));
}

platform::Task<std::optional<std::string>> AccountBackend::mailAddress(std::string userId) {
  const std::string cacheKey = "mail_inbound_address_" + userId;
  nlohmann::ordered_json args = {{"p_id", std::move(userId)}};
  std::optional<std::string> address;
  try {
    const auto answer = co_await rest_.rpc("get_mail_address", std::move(args));
    // Anything other than a non-empty string counts as no address.
    if (answer.is_string() && !answer.get<std::string>().empty()) address = answer.get<std::string>();
  } catch (const platform::CancelledError&) {
    throw;
  } catch (const std::exception&) {
    // Other failures rethrow unless the cache has an entry for this user, whose value is then
    // returned.
    if (!cache_ || !cache_->containsKey(cacheKey)) throw;
    address = cache_->getString(cacheKey);
  }
  // The cache is written only when the value changed. A missing address removes the entry, so a
  // later failure rethrows instead of serving a stale address.
  if (cache_ && address != cache_->getString(cacheKey)) {
    if (address) {
      cache_->setString(cacheKey, *address);
    } else {
      cache_->remove(cacheKey);
    }
  }
  co_return address;
}

platform::Task<std::vector<std::string>> AccountBackend::blockedSenders(std::string userId) {
  const auto rows = co_await rest_.from("email_blocklist").select("address").eq("user_id", userId).get();
  std::vector<std::string> addresses;
  for (const auto& row : rows) {
    // Rows without a string address are skipped.
    if (row.contains("address") && row["address"].is_string()) addresses.push_back(row["address"]);
  }
  co_return addresses;
}

platform::Task<void> AccountBackend::unblockSender(std::string userId, std::string address) {
  // Lower-casing before the match means only rows stored in lower case are removed.
  std::transform(address.begin(), address.end(), address.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  co_await rest_.from("email_blocklist").eq("user_id", userId).eq("address", address).remove();
}

platform::Task<std::optional<bool>> AccountBackend::readFlag(std::string userId, MailFlag flag) {
  const auto row = co_await rest_.from("profiles").select(columnOf(flag)).eq("id", userId).single();
  const auto value = row.find(columnOf(flag));
  // A missing or non-boolean column yields nullopt, leaving the caller to use fallbackOf.
  if (value == row.end() || !value->is_boolean()) co_return std::nullopt;
  co_return value->get<bool>();
}

platform::Task<void> AccountBackend::writeFlag(std::string userId, MailFlag flag, bool value) {
  platform::backend::Row values = {{columnOf(flag), value}};
  const auto rows = co_await rest_.from("profiles").eq("id", userId).update(std::move(values));
  // An update that matches no profile row is reported as an error, not ignored.
  if (rows.empty()) throw std::runtime_error("profile not written");
}

}  // namespace tamlo::account
