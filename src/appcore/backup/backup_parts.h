// What the composition root builds for import, export and deletion: the
// account page's data ports over the app's backend clients.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "account_page/account_data_ports.h"
#include "platform/backend/functions_client.h"
#include "platform/backend/rest_client.h"
#include "platform/backend/storage_client.h"
#include "platform/preference_store.h"

namespace tamlo {
class DeviceService;
}  // namespace tamlo

namespace tamlo::backup {

struct BackupClients {
  platform::backend::RestClient& rest;
  platform::backend::StorageClient& storage;
  platform::backend::FunctionsClient& functions;
  DeviceService& devices;
  // The signed-in user's id; empty when nobody is.
  std::function<std::string()> userId;
  // Where an import under way is noted, and the folder its archive is
  // copied to, so that one cut short is finished at the next start. Without
  // them an import is not noted.
  platform::PreferenceStore* preferences = nullptr;
  std::string folder;
};

class BackupParts {
 public:
  explicit BackupParts(BackupClients clients);
  ~BackupParts();
  // Everything but pickFile and copyText, which are the desktop's.
  account::AccountDataPorts ports();
  // Finishes an import of the signed-in user that was cut short; true when
  // one was (the tree is then worth a full pull). Never throws.
  platform::Task<bool> resumePendingImport();
  // Once signed out after this device deleted the account: its local data
  // goes. Does nothing otherwise.
  void forgetDeletedAccount();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tamlo::backup
