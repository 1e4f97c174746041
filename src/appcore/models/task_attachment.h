// A file attached to a task (a row of `task_attachments`), kept in the
// storage bucket "attachments".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/map_read.h"  // MapReadError, thrown by fromMap

namespace tamlo::models {

struct TaskAttachment {
  std::string id{};
  std::string storagePath{};
  std::string fileName{};
  int64_t fileSize = 0;
  std::optional<std::string> mimeType{};

  static TaskAttachment fromMap(const nlohmann::json& row);

  // The storage's public address of the file, against the configured backend.
  std::string publicUrl() const;
  // The same against a given backend base address.
  std::string publicUrl(std::string_view backendUrl) const;

  friend bool operator==(const TaskAttachment&, const TaskAttachment&) = default;
};

}  // namespace tamlo::models
