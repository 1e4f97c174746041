// The templates tree as rows of templates and template_trash, and back: what
// a push sends (live rows, trash rows and the tombstones of rows that went),
// the tree a pull builds, and what this installation knows the server holds.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/task_rows.h"
#include "tree/todo_node.h"

namespace tamlo {
class TeamService;
}

namespace tamlo::templates {

using models::rows::TemplateRow;
using models::rows::TemplateTrashRow;

inline constexpr const char* kTemplatesRootId = "templates-root";

// An empty templates root: id "templates-root", a list titled "Vorlagen".
TodoNodePtr makeTemplatesRoot();

// Whose a server row is: a tombstone must land on that very row (rows are
// keyed by user and id) and carry its team for the row rights.
struct RowOwner {
  std::string userId;
  std::optional<std::string> teamId{};
  friend bool operator==(const RowOwner&, const RowOwner&) = default;
};

// The live rows of both tables this installation last saw, by id.
struct KnownRows {
  std::map<std::string, RowOwner> templates;
  std::map<std::string, RowOwner> trash;

  nlohmann::json toJson() const;
  // Throws MapReadError when the value is not of this shape.
  static KnownRows fromJson(const nlohmann::json& value);
  // The id lists of an earlier version: every id, and the trash ids; the
  // rows were the user's own.
  static KnownRows fromIdLists(const std::vector<std::string>& ids, const std::vector<std::string>& trashIds,
                               const std::string& userId);
  friend bool operator==(const KnownRows&, const KnownRows&) = default;
};

// A pulled tree and the rows it was built from; no root when the server
// holds nothing live for the user.
struct PulledTemplates {
  TodoNodePtr root;
  KnownRows known;
};

// Builds the tree of live rows. A template row whose id is also a live trash
// row stays out of the tree (it was trashed), but counts as known so that the
// next push retires it. A row whose parent is not in the tree stays out with
// its subtree and is not counted as known: no push retires what it never showed.
// Throws MapReadError for a template row without an id or an integer sort order.
PulledTemplates buildTemplateTree(const std::vector<TemplateRow>& rows,
                                  const std::vector<TemplateTrashRow>& trashRows);

// What one push sends, and what the server holds once all of it went through.
struct TemplatePush {
  std::vector<TemplateRow> rows;
  std::vector<TemplateTrashRow> trashRows;
  std::vector<TemplateRow> rowTombstones;
  std::vector<TemplateTrashRow> trashTombstones;
  KnownRows after;
  // Ids in the tree (live or trashed) whose rows the user may not write.
  std::set<std::string> held;
};

// Rows the user may not write (another user's outside a team, or of a team
// whose role does not allow editing) are left out, live, trashed or retired;
// their children still go, under their id.
TemplatePush planTemplatePush(const TodoNode& root, const std::string& userId, const KnownRows& known,
                              const TeamService& teams);

}  // namespace tamlo::templates
