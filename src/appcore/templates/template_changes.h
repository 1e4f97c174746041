// Templates reach the server row by row: a save compares the tree's rows with
// the rows as last saved (the shadow) and keeps one change per row that
// differs, with the revision it was made from. The server writes a change
// only over that revision; otherwise it answers the stored row, and the
// change is merged field by field, or the newer side is kept and the user told.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "templates/template_rows.h"

namespace tamlo::templates {

using Row = nlohmann::ordered_json;

inline constexpr const char* kRevColumn = "rev";

// One change of one row of templates or template_trash.
struct TemplateChange {
  std::string table;  // "templates" or "template_trash"
  std::string id;
  Row before;                       // the row it was made from; null for a row new to this device
  Row row;                          // the whole row now, its "rev" the change's own revision
  std::vector<std::string> fields;  // the columns the change set
  std::optional<std::string> baseRev;

  bool deletes() const;
  Row toJson() const;
  // Throws MapReadError when the value is not of this shape.
  static TemplateChange fromJson(const Row& value);
};

// One row as this device last saved it, and its latest revision.
struct ShadowRow {
  Row row;
  std::optional<std::string> rev;
  friend bool operator==(const ShadowRow&, const ShadowRow&) = default;
};

// The rows of both tables as last saved or pulled: what the next save diffs
// against. Retired rows stay, so that bringing one back names its revision.
struct TemplateShadow {
  std::map<std::string, ShadowRow> templates, trash;

  nlohmann::json toJson() const;
  // Throws MapReadError when the value is not of this shape.
  static TemplateShadow fromJson(const nlohmann::json& value);
  std::map<std::string, ShadowRow>& of(const std::string& table);
  friend bool operator==(const TemplateShadow&, const TemplateShadow&) = default;
};

// The rows the user may write, as a push of the whole tree would send them,
// and the ids of tree nodes left as they are (rows the user may not write).
struct CurrentRows {
  std::vector<Row> templates, trash;
  std::set<std::string> held;
};
CurrentRows currentRows(const TodoNode& root, const std::string& userId, const TeamService& teams);

// The changes that bring the shadow to the current rows, in tree order
// (parents first), tombstones last; the shadow takes them in. newRev makes
// each change's revision.
std::vector<TemplateChange> diffTemplateRows(TemplateShadow& shadow, const CurrentRows& now,
                                             const std::function<std::string()>& newRev);

// The shadow of a tree just pulled: its rows with the server's revisions,
// plus server rows to retire that the tree left out (a trashed template's
// live row). revs: by table and id.
TemplateShadow shadowOfPulled(const CurrentRows& rows, const std::map<std::string, std::string>& templateRevs,
                              const std::map<std::string, std::string>& trashRevs, const KnownRows& known);

// Pulled rows with the changes still waiting laid over them: a pull never
// undoes an edit that has not reached the server. Over a row the server
// holds, a change lays only the fields it set (with its revision), as the
// server will merge it.
void overlayPending(std::vector<Row>& templateRows, std::vector<Row>& trashRows,
                    const std::vector<TemplateChange>& pending);

// A pulled tree (none when the server holds nothing live and nothing is
// pending) and the shadow it stands for.
struct PulledTemplateTree {
  TodoNodePtr root;
  TemplateShadow shadow;
  // A waiting change left the queue while the rows came: whether they hold
  // it is unknown, so the tree is not to be applied (pull again).
  bool raced = false;
};

// What to do with a change the server answered as stale.
struct StaleMerge {
  enum class Kind {
    resend,      // send `change` (over the stored revision)
    done,        // the server already holds what the change wanted
    storedWins,  // the template went or changed elsewhere: the change is dropped
  };
  Kind kind = Kind::done;
  TemplateChange change;
  // The user is told: a field both sides changed kept the other side's value,
  // or the change was dropped because the template was deleted elsewhere.
  bool tell = false;
  bool deletedElsewhere = false;
};
// A deletion elsewhere wins over an edit here; bringing a row back (a
// restore, a new row) and a deletion here win over the stored row. Fields
// only one side changed are merged; where both changed one field, the later
// change stays (madeAtMs against the stored row's change stamp).
StaleMerge mergeStale(const TemplateChange& change, const Row& stored, int64_t madeAtMs);

}  // namespace tamlo::templates
