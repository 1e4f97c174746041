// Tasks and notes from other apps: a Takeout archive, Tasks and Keep JSON
// files, Markdown and plain text outlines become trees of new nodes, which
// upload adds after the user's existing top-level lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/backend/rest_client.h"
#include "platform/task.h"
#include "tree/todo_node.h"

namespace tamlo::backup {

using ImportTrees = std::vector<TodoNodePtr>;

struct ImportCounts {
  int lists = 0;
  int tasks = 0;
  static ImportCounts of(const ImportTrees& trees);
};

// Chooses the reader by the name; throws for a broken zip or JSON file.
ImportTrees parseFile(std::string_view fileName, const std::string& bytes);
// Never throws; name titles the wrapping list of loose lines.
ImportTrees parseTextOutline(std::string_view text, std::string_view name);
ImportTrees parseGoogleTasksJson(const nlohmann::json& object);
TodoNodePtr buildTaskListNode(const std::vector<nlohmann::json>& tasks, std::string_view title);
TodoNodePtr parseKeepNote(const nlohmann::json& object);

// The rows upload sends: depth first, top-level trees at firstPosition onward.
platform::backend::Rows flattenTrees(const ImportTrees& trees, const std::string& userId,
                                     const std::string& deviceId, std::int64_t firstPosition);

class ExternalImportBackend {
 public:
  virtual ~ExternalImportBackend() = default;
  // Empty when nobody is signed in.
  virtual std::string userId() = 0;
  virtual platform::Task<std::string> deviceId() = 0;
  // The highest sort_order of the user's live top-level rows, none without any.
  virtual platform::Task<std::optional<std::int64_t>> highestTopPosition(std::string userId) = 0;
  virtual platform::Task<void> upsertTodos(platform::backend::Rows rows) = 0;
};

inline constexpr std::size_t kUploadChunk = 200;

platform::Task<ImportCounts> upload(ExternalImportBackend& backend, ImportTrees trees);

}  // namespace tamlo::backup
