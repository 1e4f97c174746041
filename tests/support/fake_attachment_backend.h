// An in-memory stand-in for the attachment backend that records each call
// and fails on request.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "attachments/attachment_service.h"

namespace tamlo::testing {

// Objects are kept by path and rows in insertion order. Each method appends to calls before its
// fail flag is checked, so a call that throws is still recorded.
class FakeAttachmentBackend : public attachments::AttachmentBackend {
 public:
  std::vector<std::string> calls;
  std::map<std::string, std::string> objects;
  std::vector<nlohmann::json> rows;
  bool failPut = false, failInsert = false, failRemoveObject = false, failDeleteRow = false, failList = false;

  platform::Task<void> putObject(std::string path, std::string bytes, std::string type) override {
    calls.push_back("put " + path + " " + type);
    if (failPut) throw std::runtime_error("put");
    objects[path] = bytes;
    co_return;
  }
  platform::Task<std::string> getObject(std::string path) override {
    calls.push_back("get " + path);
    // getObject has no fail flag: it throws only for a path that was never put or has been
    // removed.
    if (!objects.count(path)) throw std::runtime_error("not found");
    co_return objects[path];
  }
  platform::Task<void> removeObject(std::string path) override {
    calls.push_back("remove object " + path);
    if (failRemoveObject) throw std::runtime_error("remove");
    objects.erase(path);
    co_return;
  }
  platform::Task<nlohmann::json> insertRow(nlohmann::json row) override {
    calls.push_back("insert row");
    if (failInsert) throw std::runtime_error("insert");
    // Ids come from the row count, so an insert after a delete can repeat an id: with r1 and r2
    // stored, deleting r1 leaves one row, and the next insert is named r2 again.
    row["id"] = "r" + std::to_string(rows.size() + 1);
    row["created_at"] = "2026-12-15T03:00:00.000Z";
    rows.push_back(row);
    co_return row;
  }
  platform::Task<size_t> deleteRow(std::string id) override {
    calls.push_back("delete row " + id);
    if (failDeleteRow) throw std::runtime_error("delete");
    // Yields how many rows carried that id, which is 0 when none did.
    co_return std::erase_if(rows, [&](const auto& r) { return r["id"] == id; });
  }
  platform::Task<std::vector<nlohmann::json>> rowsForTask(std::string taskId) override {
    calls.push_back("list " + taskId);
    if (failList) throw std::runtime_error("list");
    // Every stored row comes back, whatever taskId is asked for.
    co_return rows;
  }
  std::string publicUrl(const std::string& path) const override { return "https://b/public/" + path; }
};

}  // namespace tamlo::testing
