// A folder of this process for files handed to other programs (attachments
// opened with the desktop's default application). Only the user can enter it
// (0700), each file is created new (never through an existing name or link)
// and is never executable. The folder and its files go with the object.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tamlo::attachments {

class PrivateTempDir {
 public:
  // Creates the folder under parent (the system's temporary folder when
  // empty); throws std::runtime_error when it cannot.
  explicit PrivateTempDir(const std::filesystem::path& parent = {});
  ~PrivateTempDir();
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes bytes to a new file named after fileName (cleaned); a taken name
  // gets a numbered sibling folder's file instead of replacing it. Answers
  // the file's path; throws std::runtime_error on failure.
  std::filesystem::path writeNew(std::string_view fileName, std::string_view bytes);

 private:
  std::filesystem::path path_;
  int counter_ = 0;
};

}  // namespace tamlo::attachments
