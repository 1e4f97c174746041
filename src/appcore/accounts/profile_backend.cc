/*
 * RestProfileBackend puts each ProfileBackend call into one request: the profiles table and the
 * get_user_avatar function through the REST client, and objects in the "attachments" bucket
 * through the storage client. Whatever those clients throw reaches the caller unchanged.
 */
#include "accounts/profile_backend.h"

#include "platform/backend/rest_client.h"
#include "platform/backend/storage_client.h"

namespace tamlo {
namespace {

constexpr const char* kBucket = "attachments";

}  // namespace

platform::Task<std::optional<nlohmann::json>> RestProfileBackend::readProfile(std::string userId) {
  std::optional<platform::backend::Row> row =
      co_await rest_.from("profiles").select("*").eq("id", userId).maybeSingle();
  if (!row) co_return std::nullopt;
  co_return nlohmann::json(*row);
}

platform::Task<void> RestProfileBackend::updateProfile(std::string userId, nlohmann::json values) {
  platform::backend::Row row = platform::backend::Row(values);
  // With Returning::Minimal no row comes back, and nothing is read from the answer.
  co_await rest_.from("profiles")
      .eq("id", userId)
      .update(std::move(row), platform::backend::Returning::Minimal);
}

platform::Task<void> RestProfileBackend::uploadObject(std::string path, std::string bytes,
                                                      std::string contentType) {
  co_await storage_.upload(kBucket, std::move(path), std::move(bytes), std::move(contentType), false, "3600");
}

platform::Task<void> RestProfileBackend::removeObject(std::string path) {
  std::vector<std::string> paths{std::move(path)};
  // The storage call takes a list, so the one path is wrapped in a vector of one.
  co_await storage_.remove(kBucket, std::move(paths));
}

std::string RestProfileBackend::publicUrl(const std::string& path) const {
  return storage_.publicUrl(kBucket, path);
}

platform::Task<nlohmann::json> RestProfileBackend::userAvatar(std::string userId) {
  nlohmann::ordered_json args = {{"target_id", std::move(userId)}};
  // The ordered answer is turned into a plain json as it comes, without any check of its shape.
  nlohmann::ordered_json answer = co_await rest_.rpc("get_user_avatar", std::move(args));
  co_return nlohmann::json(answer);
}

}  // namespace tamlo
