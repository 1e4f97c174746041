// What the accounts read and write of the backend besides the authentication
// service: the user's `profiles` row, the avatar objects in the "attachments"
// bucket and the look-up of other users' pictures. Tests hand a fake.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/task.h"

namespace tamlo::platform::backend {
class RestClient;
class StorageClient;
}  // namespace tamlo::platform::backend

namespace tamlo {

class ProfileBackend {
 public:
  virtual ~ProfileBackend() = default;
  // The row whose id is userId, none when there is none.
  virtual platform::Task<std::optional<nlohmann::json>> readProfile(std::string userId) = 0;
  virtual platform::Task<void> updateProfile(std::string userId, nlohmann::json values) = 0;
  // Stores bytes in "attachments" at path, never over an existing object.
  virtual platform::Task<void> uploadObject(std::string path, std::string bytes, std::string contentType) = 0;
  virtual platform::Task<void> removeObject(std::string path) = 0;
  virtual std::string publicUrl(const std::string& path) const = 0;
  // The answer of get_user_avatar for userId, as it comes.
  virtual platform::Task<nlohmann::json> userAvatar(std::string userId) = 0;
};

// Over the database and storage clients, which must outlive it.
class RestProfileBackend final : public ProfileBackend {
 public:
  RestProfileBackend(platform::backend::RestClient& rest, platform::backend::StorageClient& storage)
      : rest_(rest), storage_(storage) {}
  platform::Task<std::optional<nlohmann::json>> readProfile(std::string userId) override;
  platform::Task<void> updateProfile(std::string userId, nlohmann::json values) override;
  platform::Task<void> uploadObject(std::string path, std::string bytes, std::string contentType) override;
  platform::Task<void> removeObject(std::string path) override;
  std::string publicUrl(const std::string& path) const override;
  platform::Task<nlohmann::json> userAvatar(std::string userId) override;

 private:
  platform::backend::RestClient& rest_;
  platform::backend::StorageClient& storage_;
};

}  // namespace tamlo
