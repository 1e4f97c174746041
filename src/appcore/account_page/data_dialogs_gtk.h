// The account page's data dialogs: backup import, export (also the last step
// of deleting the account) and the import from other task apps. Each runs
// until the user closes it; the work runs in it with its progress shown.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>

#include "account_page/account_data_ports.h"
#include "platform/task.h"

namespace tamlo::account {

struct DataDialogHost {
  Gtk::Widget& context;  // the page: its window owns the dialogs
  AccountDataPorts& ports;
  std::function<void(const std::string&)> say;
  std::function<platform::Task<bool>(std::string url)> openUrl;
};

// The result when the user closed the success view with its button.
platform::Task<std::optional<ImportResult>> runImportDialog(DataDialogHost host, std::string path);
// True when the export (and, when asked, the deletion) went through and the
// user closed the success view.
platform::Task<bool> runExportDialog(DataDialogHost host, bool deleteAfterExport);
// True when something was imported.
platform::Task<bool> runExternalImport(DataDialogHost host);

}  // namespace tamlo::account
