// The two server functions behind the account page's export and deletion:
// "export-user-data" gives a download address, "delete-account" deletes.
#pragma once

#include <nlohmann/json.hpp>

#include "account_page/account_data_ports.h"
#include "platform/backend/functions_client.h"

namespace tamlo::backup {

// The answer of "export-user-data" read; throws with the text to show.
account::ExportResult readExportAnswer(const platform::backend::FunctionResponse& response);
// Throws with the text to show unless the answer is 200.
void checkDeleteAnswer(const platform::backend::FunctionResponse& response);

platform::Task<account::ExportResult> requestExport(platform::backend::FunctionsClient& functions);
platform::Task<void> deleteAccount(platform::backend::FunctionsClient& functions);

}  // namespace tamlo::backup
