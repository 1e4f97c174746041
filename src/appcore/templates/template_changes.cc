// The row diff of the templates tree and the merge of stale answers.
#include "templates/template_changes.h"

#include <algorithm>

#include "platform/log.h"
#include "platform/map_read.h"

namespace tamlo::templates {
namespace {

using Json = nlohmann::json;
namespace rows = models::rows;

// Turns the templates tree into per-row changes against a shadow of the rows as last saved, and
// decides what a change the server called stale still has to send. currentRows flattens the tree
// through the push plan and strips the bookkeeping columns. diffTemplateRows compares those rows
// with the shadow: it emits changes for differing rows and tombstones for rows that vanished, and
// addChange writes each into the shadow with a fresh revision. shadowOfPulled rebuilds the shadow
// after a pull, and overlayPending lays queued changes over pulled rows. mergeStale sorts the
// fields of a stale change.
const std::string kTemplates(rows::table::templates);
const std::string kTrash(rows::table::templateTrash);
const std::string kIsDeleted(rows::col::isDeleted);
const std::string kUpdatedAt(rows::col::updatedAt);

// rev and updated_at are set by the save and the server, so they never count as a change or as a
// written field.
bool bookkeeping(const std::string& key) {
  return key == kRevColumn || key == kUpdatedAt;
}

// jsonb keeps no key order: values are compared as plain JSON, and a
// missing column counts as null.
bool sameValue(const Row& a, const std::string& key, const Row& b) {
  // A missing column yields this null, so a column absent on one side and null on the other counts
  // as unchanged.
  const Row none;
  const Row& x = a.is_object() && a.contains(key) ? a.at(key) : none;
  const Row& y = b.is_object() && b.contains(key) ? b.at(key) : none;
  // Converting to the unordered nlohmann::json drops key order, so {"a":1,"b":2} equals
  // {"b":2,"a":1}.
  if (x.is_structured() || y.is_structured()) return Json(x) == Json(y);
  return x == y;
}

bool isTombstone(const Row& row) {
  // A row without is_deleted counts as live.
  return row.is_object() && row.value(kIsDeleted, false);
}

std::vector<std::string> allFields(const Row& row) {
  std::vector<std::string> out;
  for (auto it = row.begin(); it != row.end(); ++it) {
    if (!bookkeeping(it.key())) out.push_back(it.key());
  }
  return out;
}

// Takes the union of both rows' keys in a set, so the fields come out sorted by name, and a column
// dropped from the new row counts when its old value was not null.
std::vector<std::string> changedFields(const Row& before, const Row& now) {
  std::set<std::string> keys;
  for (const Row* r : {&before, &now}) {
    for (auto it = r->begin(); it != r->end(); ++it) keys.insert(it.key());
  }
  std::vector<std::string> out;
  for (const auto& k : keys) {
    if (!bookkeeping(k) && !sameValue(before, k, now)) out.push_back(k);
  }
  return out;
}

// Erasing an absent key does nothing, so rows without bookkeeping columns pass through unchanged.
Row withoutBookkeeping(Row row) {
  row.erase(kRevColumn);
  row.erase(kUpdatedAt);
  return row;
}

// Neutral values under the row's key and owner.
Row tombstoneOf(const std::string& table, const Row& row) {
  // Keeps id, user_id and owner_team_id from the row and gives every other column a neutral value.
  // row.at throws when the row has no id.
  Row out = Row::object();
  out[std::string(rows::col::id)] = row.at(std::string(rows::col::id));
  out[std::string(rows::col::userId)] = row.value(std::string(rows::col::userId), Row());
  if (table == kTemplates) {
    out[std::string(rows::col::parentId)] = nullptr;
    out[std::string(rows::col::sortOrder)] = 0;
    out[std::string(rows::col::text)] = "";
    out[std::string(rows::col::isList)] = false;
    out[std::string(rows::col::isDone)] = false;
    out[std::string(rows::col::isFavorite)] = false;
    out[std::string(rows::col::themeIndex)] = 0;
  } else {
    out[std::string(rows::col::nodeData)] = Row::object();
    out[std::string(rows::col::parentId)] = nullptr;
    out[std::string(rows::col::position)] = 0;
    out[std::string(rows::col::deletedAt)] = 0;
  }
  out[std::string(rows::col::ownerTeamId)] = row.value(std::string(rows::col::ownerTeamId), Row());
  out[kIsDeleted] = true;
  return out;
}

std::vector<std::string> writableFields(const Row& row) {
  std::vector<std::string> out = allFields(row);
  // id and user_id identify the row, so they are never listed as fields to set.
  std::erase_if(out, [](const std::string& k) { return k == rows::col::id || k == rows::col::userId; });
  return out;
}

// A row unknown to the shadow keeps a null before and no base revision, which marks it new to this
// device.
void addChange(std::vector<TemplateChange>& out, std::map<std::string, ShadowRow>& shadow,
               const std::string& table, const std::string& id, Row now, std::vector<std::string> fields,
               const std::function<std::string()>& newRev) {
  auto it = shadow.find(id);
  TemplateChange change{table, id, Row(), std::move(now), std::move(fields), std::nullopt};
  if (it != shadow.end()) {
    change.before = it->second.row;
    change.baseRev = it->second.rev;
  }
  const std::string rev = newRev();
  // The shadow keeps the row without its rev column, so later diffs compare it with rev-free
  // current rows, and the revision is kept beside it.
  Row stored = change.row;
  change.row[kRevColumn] = rev;
  // The shadow takes the change at once, so diffing again without edits yields nothing for this
  // row.
  shadow[id] = {std::move(stored), rev};
  out.push_back(std::move(change));
}

int64_t storedStampMs(const std::string& table, const Row& stored) {
  try {
    return table == kTemplates ? rows::stampMs(rows::readTemplateRow(stored).updatedAt)
                               : rows::stampMs(rows::readTemplateTrashRow(stored).updatedAt);
  } catch (const std::exception& e) {
    log::error("templates", "stored " + table + " row unreadable", e.what());
    // Returning 0 makes any madeAtMs above 0 count as later in mergeStale.
    return 0;  // unreadable: the change here counts as the later one
  }
}

std::optional<std::string> revOf(const Row& row) {
  auto it = row.find(kRevColumn);
  // Only a string rev counts; a missing, null or other rev gives none.
  if (it == row.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// ---- the change -----------------------------------------------------------------

bool TemplateChange::deletes() const {
  return isTombstone(row);
}

Row TemplateChange::toJson() const {
  // A missing base revision is written as null, and fromJson reads base back only when it is a
  // string.
  return Row{{"table", table}, {"id", id},         {"before", before},
             {"row", row},     {"fields", fields}, {"base", baseRev ? Row(*baseRev) : Row()}};
}

TemplateChange TemplateChange::fromJson(const Row& value) {
  if (!value.is_object()) models::throwNotAMap("template change");
  TemplateChange out;
  out.table = models::requireString(value, "table");
  // Only the two template tables are accepted, since of() maps any other name to trash.
  if (out.table != kTemplates && out.table != kTrash) models::throwWrongType("table", "a template table");
  out.id = models::requireString(value, "id");
  // A missing before reads as null, that is, a row new to this device.
  out.before = value.value("before", Row());
  if (!value.contains("row") || !value["row"].is_object()) models::throwWrongType("row", "a map");
  out.row = value["row"];
  if (!value.contains("fields") || !value["fields"].is_array()) models::throwWrongType("fields", "a list");
  for (const auto& f : value["fields"]) {
    if (!f.is_string()) models::throwWrongType("fields", "a list of texts");
    out.fields.push_back(f.get<std::string>());
  }
  if (value.contains("base") && value["base"].is_string()) out.baseRev = value["base"].get<std::string>();
  return out;
}

// ---- the shadow -------------------------------------------------------------------

namespace {
Json shadowJson(const std::map<std::string, ShadowRow>& rows) {
  Json out = Json::object();
  for (const auto& [id, r] : rows) {
    // A missing revision is written as null, and shadowFrom restores it as none.
    out[id] = Json{{"row", Json(r.row)}, {"rev", r.rev ? Json(*r.rev) : Json(nullptr)}};
  }
  return out;
}

std::map<std::string, ShadowRow> shadowFrom(const Json& value, std::string_view key) {
  if (!value.is_object()) models::throwWrongType(key, "a map");
  std::map<std::string, ShadowRow> out;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const Json& v = it.value();
    if (!v.is_object() || !v.contains("row") || !v["row"].is_object()) models::throwWrongType(key, "rows");
    ShadowRow r{Row(v["row"]), std::nullopt};
    if (v.contains("rev") && v["rev"].is_string()) r.rev = v["rev"].get<std::string>();
    out.emplace(it.key(), std::move(r));
  }
  return out;
}
}  // namespace

Json TemplateShadow::toJson() const {
  return Json{{"templates", shadowJson(templates)}, {"trash", shadowJson(trash)}};
}

TemplateShadow TemplateShadow::fromJson(const Json& value) {
  if (!value.is_object()) models::throwNotAMap("template shadow");
  if (!value.contains("templates")) models::throwMissingKey("templates");
  if (!value.contains("trash")) models::throwMissingKey("trash");
  return {shadowFrom(value["templates"], "templates"), shadowFrom(value["trash"], "trash")};
}

std::map<std::string, ShadowRow>& TemplateShadow::of(const std::string& table) {
  // Any name other than templates selects trash.
  return table == kTemplates ? templates : trash;
}

// ---- the diff ------------------------------------------------------------------------

CurrentRows currentRows(const TodoNode& root, const std::string& userId, const TeamService& teams) {
  // Empty KnownRows make the plan produce no tombstones; retiring is left to the diff against the
  // shadow. The held ids are kept so the diff does not retire them.
  TemplatePush plan = planTemplatePush(root, userId, KnownRows{}, teams);
  CurrentRows out;
  for (const auto& r : plan.rows) out.templates.push_back(withoutBookkeeping(rows::toWire(r)));
  for (const auto& r : plan.trashRows) out.trash.push_back(withoutBookkeeping(rows::toWire(r)));
  out.held = std::move(plan.held);
  return out;
}

std::vector<TemplateChange> diffTemplateRows(TemplateShadow& shadow, const CurrentRows& now,
                                             const std::function<std::string()>& newRev) {
  std::vector<TemplateChange> out;
  const std::string idKey(rows::col::id);
  std::set<std::string> seenTemplates, seenTrash;
  // Rows are visited in currentRows order, which is the plan's tree order, and every id seen is
  // recorded for the retire step.
  auto compare = [&](const std::string& table, const std::vector<Row>& list, std::set<std::string>& seen) {
    auto& sh = shadow.of(table);
    for (const Row& row : list) {
      const std::string id = row.at(idKey).get<std::string>();
      seen.insert(id);
      auto it = sh.find(id);
      std::vector<std::string> fields;
      // After a tombstone, every column holds a neutral value, so a returning row must set all of
      // them.
      if (it == sh.end() || isTombstone(it->second.row)) {
        fields = writableFields(row);  // new, or back: written whole
      } else {
        fields = changedFields(it->second.row, row);
        // An unchanged row produces no change and keeps its shadow revision.
        if (fields.empty()) continue;
      }
      addChange(out, sh, table, id, row, std::move(fields), newRev);
    }
  };
  compare(kTemplates, now.templates, seenTemplates);
  compare(kTrash, now.trash, seenTrash);
  // A shadow row is retired when it is neither current nor held nor already a tombstone. Held rows
  // cannot be written, and an existing tombstone is not sent again on every save.
  auto retire = [&](const std::string& table, const std::set<std::string>& seen) {
    auto& sh = shadow.of(table);
    // The ids are gathered first, so the map is not written while it is walked.
    std::vector<std::string> gone;
    for (const auto& [id, r] : sh) {
      if (!seen.count(id) && !now.held.count(id) && !isTombstone(r.row)) gone.push_back(id);
    }
    for (const auto& id : gone) {
      // The tombstone is built from the shadow row, so it keeps that row's owner and team.
      Row tomb = tombstoneOf(table, sh[id].row);
      std::vector<std::string> fields = writableFields(tomb);
      addChange(out, sh, table, id, std::move(tomb), std::move(fields), newRev);
    }
  };
  retire(kTemplates, seenTemplates);
  retire(kTrash, seenTrash);
  return out;
}

TemplateShadow shadowOfPulled(const CurrentRows& rows, const std::map<std::string, std::string>& templateRevs,
                              const std::map<std::string, std::string>& trashRevs, const KnownRows& known) {
  TemplateShadow out;
  const std::string idKey(rows::col::id);
  auto take = [&](std::map<std::string, ShadowRow>& sh, const std::vector<Row>& list,
                  const std::map<std::string, std::string>& revs) {
    for (const Row& row : list) {
      const std::string id = row.at(idKey).get<std::string>();
      auto rev = revs.find(id);
      // A row without a server revision gets none, so its next change carries no base revision.
      sh[id] = {row, rev == revs.end() ? std::nullopt : std::optional<std::string>(rev->second)};
    }
  };
  take(out.templates, rows.templates, templateRevs);
  take(out.trash, rows.trash, trashRevs);
  // A trashed template's live row: known only so that the next save retires it.
  for (const auto& [id, owner] : known.templates) {
    // Ids already taken from the rows or held stay as they are.
    if (out.templates.count(id) || rows.held.count(id)) continue;
    // The minimal row is live, and the tree no longer holds it, so the next diff finds it unseen
    // and sends its tombstone.
    Row row{{idKey, id},
            {std::string(models::rows::col::userId), owner.userId},
            {std::string(models::rows::col::ownerTeamId), owner.teamId ? Row(*owner.teamId) : Row()},
            {kIsDeleted, false}};
    auto rev = templateRevs.find(id);
    out.templates[id] = {row,
                         rev == templateRevs.end() ? std::nullopt : std::optional<std::string>(rev->second)};
  }
  return out;
}

void overlayPending(std::vector<Row>& templateRows, std::vector<Row>& trashRows,
                    const std::vector<TemplateChange>& pending) {
  const std::string idKey(rows::col::id);
  for (const auto& change : pending) {
    auto& list = change.table == kTemplates ? templateRows : trashRows;
    // A linear search per change; changes are applied in queue order, so a later change of one id
    // lands over an earlier one.
    auto it = std::find_if(list.begin(), list.end(), [&](const Row& r) {
      return r.is_object() && r.value(idKey, std::string()) == change.id;
    });
    // before is null for a new row and a tombstone for a restored one; both replace the pulled row
    // whole.
    const bool bringsBack = change.before.is_null() || isTombstone(change.before);
    if (change.deletes()) {
      // A pending deletion hides the pulled row, so a pull does not bring back what this device
      // deleted.
      if (it != list.end()) list.erase(it);
    } else if (it != list.end() && !bringsBack) {
      // Only what the change set: the server merges it so, and the row's
      // other fields may hold another device's later change.
      for (const auto& f : change.fields) {
        // Only fields present in the change's row are copied.
        if (change.row.contains(f)) (*it)[f] = change.row[f];
      }
      (*it)[kRevColumn] = change.row[kRevColumn];
    } else if (it != list.end()) {
      *it = change.row;
    } else {
      // A row the pull lacks is appended whole, with its revision.
      list.push_back(change.row);
    }
  }
}

// ---- stale answers --------------------------------------------------------------------

StaleMerge mergeStale(const TemplateChange& change, const Row& stored, int64_t madeAtMs) {
  StaleMerge out;
  out.change = change;
  // A resend goes over the server's current revision, so the next write is not stale again.
  out.change.baseRev = revOf(stored);
  const bool bringsBack = change.before.is_null() || isTombstone(change.before);
  if (isTombstone(stored)) {
    // Both sides deleted the row: kind stays done.
    if (change.deletes()) return out;  // done
    if (bringsBack) {
      out.kind = StaleMerge::Kind::resend;
      // Returning to a deleted row writes every writable column, for the same reason as a row back
      // from a tombstone in the diff.
      out.change.fields = writableFields(change.row);
      return out;
    }
    out.kind = StaleMerge::Kind::storedWins;
    out.tell = true;
    out.deletedElsewhere = true;
    return out;
  }
  // A deletion here wins over whatever changed on the live stored row.
  if (change.deletes()) {
    out.kind = StaleMerge::Kind::resend;
    return out;
  }
  const int64_t storedMs = storedStampMs(change.table, stored);
  std::vector<std::string> send;
  for (const auto& f : change.fields) {
    if (sameValue(stored, f, change.row)) continue;
    // When the server still holds the value this change started from, only this side changed the
    // field. For a row brought back, before says nothing, so only the stamps decide.
    const bool onlyHere = !bringsBack && sameValue(stored, f, change.before);
    // For example, before "a", change "b", stored "a": the field is sent. With stored "c",
    // madeAtMs 2000 against storedMs 1500 sends "b", while 1000 keeps "c" and tells the user.
    if (onlyHere || madeAtMs > storedMs) {
      send.push_back(f);
    } else {
      out.tell = true;  // both changed it; the other side's is the later
    }
  }
  if (send.empty()) {
    // Nothing left to send: done when no field clashed, storedWins when the other side kept one.
    out.kind = out.tell ? StaleMerge::Kind::storedWins : StaleMerge::Kind::done;
    return out;
  }
  out.kind = StaleMerge::Kind::resend;
  out.change.fields = std::move(send);
  return out;
}

}  // namespace tamlo::templates
