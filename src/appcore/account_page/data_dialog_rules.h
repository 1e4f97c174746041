// What the import, export and deletion dialogs show, decided headless.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "account_page/account_data_ports.h"

namespace tamlo::account {

enum class DataAction { importBackup, importExternal, exportData, deleteAccount };

// What failed, in the catalogue's language: never the raw text of the
// backend or a parser, which goes to the log.
std::string failureText(const std::exception& e, DataAction action);
// failureText, after logging the raw text.
std::string reportFailure(const std::exception& e, DataAction action);
// The server refused the session itself (ended, its user gone, below the
// second factor): a retry first signs in again with the password.
bool refusedTheSession(const std::exception& e);

// What the deletion's password step says after a check; empty when confirmed.
std::string identityCheckText(IdentityCheck check);

// Date and 24-hour time of an instant as the UI language writes them
// ("Mar 5, 2026, 13:00"), in the local zone unless an ICU zone id is given.
std::string expiryText(std::int64_t ms, const std::string& zoneId = {});

struct CountRow {
  const char* icon;
  std::string label;
  int count;
  bool dimmed = false;
};

// The rows of the import's success view; empty when nothing was restored
// (the view then says there was no data).
std::vector<CountRow> importCountRows(const ImportResult& result);

// Only web addresses leave for the browser: the export address comes from the server.
bool openableAddress(const std::string& url);

}  // namespace tamlo::account
