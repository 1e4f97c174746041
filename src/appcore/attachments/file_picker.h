// The desktop's open and save dialogs, as the attachment section and the
// note editor need them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/task.h"

namespace tamlo::attachments {

struct PickedFile {
  std::string name;  // the base name
  std::string bytes;
};

class FilePicker {
 public:
  virtual ~FilePicker() = default;
  // An existing file's path; none when cancelled. patterns: empty for any file.
  virtual platform::Task<std::optional<std::string>> pickOpen(std::string title,
                                                              std::vector<std::string> patterns) = 0;
  // Where to write; none when cancelled.
  virtual platform::Task<std::optional<std::string>> pickSave(std::string title,
                                                              std::string suggestedName) = 0;
};

// Asks for one file and reads it whole; none when cancelled, and none with a
// log line under tag when the dialog or the read failed.
platform::Task<std::optional<PickedFile>> pickAndRead(FilePicker& picker, std::string title,
                                                      std::vector<std::string> patterns, std::string tag);

}  // namespace tamlo::attachments
