// Writing the CSV report where the user chose: saved, cancelled and failed
// are told apart, and a failed write leaves an existing file as it was.
#pragma once

#include <string>
#include <vector>

#include "models/time_entry.h"
#include "times_pane/csv_export.h"

namespace tamlo::times_pane {

enum class SaveOutcome { saved, cancelled, failed, empty };

struct SaveResult {
  SaveOutcome outcome = SaveOutcome::failed;
  std::string error;  // failed: what went wrong, in English
};

// Streams the stopped entries (in their order) to path through a temporary
// file beside it, renamed over it once complete.
SaveResult writeCsvFile(const std::string& path, const std::vector<models::TimeEntry>& entries,
                        const CsvTexts& texts, const LocalZone& zone);

}  // namespace tamlo::times_pane
