// Saving mail bytes (an attachment, a message file) where the user picks:
// saved, cancelled and failed are three outcomes, so a failed write is shown
// and never passes for a cancel.
#pragma once

#include <string>

#include "attachments/file_picker.h"
#include "platform/task.h"

namespace tamlo::mail {

enum class SaveOutcome { saved, cancelled, failed };

// The dialog suggests the name made safe; an existing file is replaced.
platform::Task<SaveOutcome> saveBytes(attachments::FilePicker& picker, std::string title, std::string bytes,
                                      std::string fileName);

}  // namespace tamlo::mail
