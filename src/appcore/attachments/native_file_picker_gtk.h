// FilePicker over the engine's file-chooser extension, or the toolkit's
// native dialog where no engine runs (screens harness, tests).
#pragma once

#include "attachments/file_picker.h"
#include "tamlo_engine.h"

namespace tamlo::attachments {

class NativeFilePicker : public FilePicker {
 public:
  explicit NativeFilePicker(TamloRegistry* registry) : registry_(registry) {}
  platform::Task<std::optional<std::string>> pickOpen(std::string title,
                                                      std::vector<std::string> patterns) override;
  platform::Task<std::optional<std::string>> pickSave(std::string title, std::string suggestedName) override;

 private:
  TamloRegistry* registry_;
};

}  // namespace tamlo::attachments
