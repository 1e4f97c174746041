// Writing the CSV report where the user chose: saved, cancelled and failed
// are told apart, and a failed write leaves an existing file as it was.
#pragma once

#include <string>
#include <vector>

#include "models/time_entry.h"
#include "platform/task.h"
#include "times_pane/csv_export.h"

namespace tamlo::times_pane {

enum class SaveOutcome { saved, cancelled, failed, empty };

struct SaveResult {
  SaveOutcome outcome = SaveOutcome::failed;
  std::string error;  // failed: what went wrong, in English
};

// Streams the stopped entries (in their order) to path through a new file
// beside it, renamed over it once complete.
SaveResult writeCsvFileNow(const std::string& path, const std::vector<models::TimeEntry>& entries,
                           const CsvTexts& texts, const LocalZone& zone);
// The same on the worker thread.
platform::Task<SaveResult> writeCsvFile(std::string path, std::vector<models::TimeEntry> entries,
                                        CsvTexts texts, LocalZone zone);

}  // namespace tamlo::times_pane
