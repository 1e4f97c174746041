// The app's clients against the running stand-in, calling as a test user, and
// what a storage call leaves behind.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/backend/backend_endpoint.h"
#include "platform/backend/storage_client.h"
#include "platform/task.h"
#include "server/backend/backend_fixture.h"
#include "support/run_loop.h"

namespace tamlo::server::testing {

// A rest, storage or functions client with the user's token.
template <typename Client>
std::unique_ptr<Client> clientAs(const TestUser& user) {
  auto client = std::make_unique<Client>(platform::backend::BackendEndpoint{backendUrl(), anonKey()});
  client->setAccessToken(user.token);
  return client;
}

// The status a storage call was refused with (0 when it worked), and its code.
template <typename T>
int storageRefusal(platform::Task<T> task, std::string* code = nullptr) {
  try {
    tamlo::testing::runSync(std::move(task));
    return 0;
  } catch (const platform::backend::StorageError& e) {
    if (code != nullptr) *code = e.code();
    return e.status();
  }
}

// The file holding a stored object's current bytes; empty when there is none.
inline std::filesystem::path storedFileOf(const std::string& bucket, const std::string& name) {
  const auto rows =
      adminSql("select version from storage.objects where bucket_id = $1 and name = $2", {bucket, name});
  if (rows.empty()) return {};
  return std::filesystem::path(std::getenv("TAMLO_BACKEND_DATA_DIR")) / "storage" / bucket / *rows[0][0];
}

}  // namespace tamlo::server::testing
