// The two server functions behind the account page's export and deletion:
// "export-user-data" gives a download address, "delete-account" deletes.
#pragma once

#include <nlohmann/json.hpp>

#include "account_page/account_data_ports.h"
#include "platform/backend/functions_client.h"
#include "platform/preference_store.h"

namespace tamlo::backup {

// The answer of "export-user-data" read; throws with the text to show.
account::ExportResult readExportAnswer(const platform::backend::FunctionResponse& response);
// Throws with the text to show unless the answer is 200.
void checkDeleteAnswer(const platform::backend::FunctionResponse& response);

platform::Task<account::ExportResult> requestExport(platform::backend::FunctionsClient& functions);
platform::Task<void> deleteAccount(platform::backend::FunctionsClient& functions);

// After the account was deleted and signed out: every local key of that
// account (its tree, templates, time entries, sync state) goes; the user
// chose deletion and has the export. Keys are told by the account's id in
// them. Gives how many went.
int forgetAccountLocally(platform::PreferenceStore& store, const std::string& userId);

}  // namespace tamlo::backup
