/*
 * Turns parsed REST requests into parameterized PostgreSQL statements for catalogue tables and
 * functions. Each builder checks every column name against the Table and collects bound values in
 * a Params list, so values never appear in the SQL text and are referenced as $1, $2 and so on. On
 * a bad name it fills RequestError and returns false or nullopt. Reads and calls produce one row
 * of (JSON text, row count), mostly through rowsOf. Writes go through finishWrite, which either
 * returns the rows through a CTE, reads the stamped rows back in a second statement, or takes the
 * count from the command.
 */
#include "sql_builder.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace tamlo::server {
namespace {

// Bound values in order; each value's position in the vector is its placeholder number.
class Params {
 public:
  // The third call returns "$3", because the value is appended before the size is read; every
  // stored value is non-null.
  std::string add(std::string value) {
    values.emplace_back(std::move(value));
    // Appended rather than "$" + ...: GCC 12 at -O3 warns falsely (-Wrestrict) on that form.
    std::string ref = "$";
    ref += std::to_string(values.size());
    return ref;
  }
  std::vector<std::optional<std::string>> values;
};

// Returns false so callers can write return fail(...); in functions returning an optional, the
// comma form fail(...), std::nullopt turns that into nullopt.
bool fail(RequestError& error, int status, std::string code, std::string message) {
  error.status = status;
  error.code = std::move(code);
  error.message = std::move(message);
  return false;
}

bool unknownColumn(RequestError& error, const Table& table, const std::string& column) {
  return fail(error, 400, "42703", "column " + table.name + "." + column + " does not exist");
}

std::string qualified(const Table& table) {
  return "public." + quoteIdent(table.name);
}

// Timestamp columns go through internal.ts_text and are renamed back to the column name, so the
// JSON key stays the same; other columns are a plain alias.column reference.
std::string columnExpr(const Column& c, const std::string& alias) {
  const std::string ref = alias + "." + quoteIdent(c.name);
  if (c.isTimestamp) return "internal.ts_text(" + ref + ") as " + quoteIdent(c.name);
  return ref;
}

// "a, b" of the wanted columns (all for "*"), with timestamps in the wire form.
bool projectColumns(const Table& table, const std::vector<std::string>& wanted, const std::string& alias,
                    std::vector<std::string>& out, RequestError& error) {
  // An empty list means every column, the same as "*"; "*" may also sit among named columns, each
  // adding its own expressions.
  if (wanted.empty()) {
    for (const auto& c : table.columns) out.push_back(columnExpr(c, alias));
    return true;
  }
  for (const auto& name : wanted) {
    if (name == "*") {
      for (const auto& c : table.columns) out.push_back(columnExpr(c, alias));
      continue;
    }
    const Column* c = table.column(name);
    if (c == nullptr) return unknownColumn(error, table, name);
    out.push_back(columnExpr(*c, alias));
  }
  return true;
}

std::string join(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// Recursive: And and Or nodes join their children's expressions in parentheses, leaves become one
// comparison, and "not " is prefixed on any node that is negated.
bool condition(const Table& table, const Condition& c, const std::string& alias, Params& params,
               std::string& out, RequestError& error) {
  std::string expr;
  if (c.kind != Condition::Kind::Leaf) {
    std::vector<std::string> parts;
    for (const auto& child : c.children) {
      std::string part;
      if (!condition(table, child, alias, params, part, error)) return false;
      parts.push_back(part);
    }
    expr = "(" + join(parts, c.kind == Condition::Kind::And ? " and " : " or ") + ")";
  } else {
    const Filter& f = c.filter;
    const Column* col = table.column(f.column);
    if (col == nullptr) return unknownColumn(error, table, f.column);
    const std::string ref = alias + "." + quoteIdent(col->name);
    // The bound text is cast to the column's type, so eq on an integer column n gives _t."n" =
    // $1::integer.
    static const std::pair<const char*, const char*> kCompare[] = {
        {"eq", "="}, {"neq", "<>"}, {"gt", ">"}, {"gte", ">="}, {"lt", "<"}, {"lte", "<="}};
    for (const auto& [op, sql] : kCompare) {
      if (f.op == op) expr = ref + " " + sql + " " + params.add(f.value) + "::" + col->type;
    }
    // The whole list is bound as one JSON array parameter; its elements are read as text and cast
    // to an array of the column type, e.g. ["1","2"] on an integer column gives = any(array(select
    // jsonb_array_elements_text($1::jsonb))::integer[]).
    if (f.op == "in") {
      if (col->isArray || col->isJson)
        return fail(error, 400, "PGRST100", "in. is not served on " + f.column);
      nlohmann::json list = f.values;
      expr = ref + " = any(array(select jsonb_array_elements_text(" + params.add(list.dump()) +
             "::jsonb))::" + col->type + "[])";
    } else if (f.op == "is") {
      expr = ref + " is " + f.value;  // one of four fixed words, checked by the parser
    } else if (f.op == "cs" || f.op == "cd") {
      expr = ref + (f.op == "cs" ? " @> " : " <@ ") + params.add(f.value) + "::" + col->type;
    } else if (f.op == "like" || f.op == "ilike") {
      // A client "*" wildcard becomes "%", e.g. "ab*" gives "ab%"; the column is cast to text so
      // like also works on non-text columns.
      std::string pattern = f.value;
      for (auto& ch : pattern) {
        if (ch == '*') ch = '%';
      }
      expr = ref + "::text " + f.op + " " + params.add(pattern);
    }
  }
  out = c.negated ? "not " + expr : expr;
  return true;
}

// Top-level conditions are joined with and; with none the clause is empty, so no where is emitted.
bool whereClause(const Table& table, const QueryParams& q, const std::string& alias, Params& params,
                 std::string& out, RequestError& error) {
  std::vector<std::string> parts;
  for (const auto& c : q.conditions) {
    std::string part;
    if (!condition(table, c, alias, params, part, error)) return false;
    parts.push_back(part);
  }
  out = parts.empty() ? "" : " where " + join(parts, " and ");
  return true;
}

// The select list of one row source (alias) with its embedded resources.
bool selectList(const Catalogue& catalogue, const Table& table, const QueryParams& q,
                const std::string& alias, std::string& out, RequestError& error) {
  std::vector<std::string> parts;
  if (!projectColumns(table, q.select.columns, alias, parts, error)) return false;
  int n = 0;
  for (const auto& embed : q.select.embeds) {
    // An embed needs exactly one foreign key between the two tables: an unknown table, no link or
    // two links all give the same PGRST200 error.
    const Table* other = catalogue.table(embed.table);
    const auto links =
        other ? catalogue.linksBetween(table.name, embed.table) : std::vector<const ForeignKey*>{};
    if (links.size() != 1) {
      return fail(error, 400, "PGRST200",
                  "Could not find a relationship between '" + table.name + "' and '" + embed.table + "'");
    }
    const ForeignKey& fk = *links[0];
    // Aliases are numbered per embed so sibling subqueries do not clash: the first embed uses _e0t
    // for its table and _e0 for its row.
    const std::string inner = "_e" + std::to_string(n) + "t";
    const std::string outer = "_e" + std::to_string(n);
    ++n;
    std::vector<std::string> cols;
    if (!projectColumns(*other, embed.columns, inner, cols, error)) return false;
    std::vector<std::string> on;
    // When the key lives on this table, each row points at one row of the other, which gives an
    // object or null; otherwise the other rows point here and are aggregated into an array, which
    // is [] when there are none.
    const bool manyToOne = fk.table == table.name;
    for (std::size_t i = 0; i < fk.columns.size(); ++i) {
      // The key's columns and the referenced columns swap sides depending on which table holds the
      // key, so the join always matches the inner alias to the outer one.
      const std::string here = manyToOne ? fk.columns[i] : fk.refColumns[i];
      const std::string there = manyToOne ? fk.refColumns[i] : fk.columns[i];
      on.push_back(inner + "." + quoteIdent(there) + " = " + alias + "." + quoteIdent(here));
    }
    const std::string sub = "select " + join(cols, ", ") + " from public." + quoteIdent(other->name) + " " +
                            inner + " where " + join(on, " and ");
    if (manyToOne) {
      parts.push_back("(select row_to_json(" + outer + ") from (" + sub + ") " + outer + ") as " +
                      quoteIdent(embed.table));
    } else {
      parts.push_back("coalesce((select json_agg(" + outer + ") from (" + sub + ") " + outer +
                      "), '[]'::json) as " + quoteIdent(embed.table));
    }
  }
  out = join(parts, ", ");
  return true;
}

// A record of the table holding each column's default (or null), so that a
// key absent from an upserted row becomes its default, row by row.
std::string defaultsRecord(const Table& table) {
  // A column without a default gets a typed null, so the record keeps the table's column count and
  // order.
  std::vector<std::string> parts;
  for (const auto& c : table.columns) {
    parts.push_back(c.defaultExpr ? "(" + *c.defaultExpr + ")::" + c.type : "null::" + c.type);
  }
  return "row(" + join(parts, ", ") + ")::" + qualified(table);
}

// Every sent key must name a column that can be written: an unknown name gives PGRST204, and a
// view column that cannot be written gives 0A000 with details.
bool checkKeys(const Table& table, const std::set<std::string>& keys, RequestError& error) {
  for (const auto& k : keys) {
    const Column* c = table.column(k);
    if (c == nullptr) {
      return fail(error, 400, "PGRST204", "Could not find the '" + k + "' column of '" + table.name + "'");
    }
    if (!c->writable) {
      fail(error, 400, "0A000", "cannot write column \"" + k + "\" of view \"" + table.name + "\"");
      error.details = "View columns that are not columns of their base relation are not updatable.";
      return false;
    }
  }
  return true;
}

}  // namespace

// Yields one row of two values, JSON text and row count; without singleObject_ an empty result is
// '[]' rather than null.
std::string SqlBuilder::rowsOf(const std::string& from, const std::string& list) const {
  if (singleObject_) {
    return "select (json_agg(_r) -> 0)::text, internal.require_single(count(*)) from (select " + list +
           " from " + from + ") _r";
  }
  return "select coalesce(json_agg(_r), '[]'::json)::text, count(*) from (select " + list + " from " + from +
         ") _r";
}

std::optional<BuiltStatement> SqlBuilder::finishWrite(const Table& table, const QueryParams& q,
                                                      const std::string& sql,
                                                      std::vector<std::optional<std::string>> params,
                                                      bool returnRows, bool stamps,
                                                      RequestError& error) const {
  // Three shapes: stamped tables with rows wanted run the write, then a second answer statement;
  // other tables with rows wanted use a CTE; without rows only the command's count is used.
  BuiltStatement out;
  // Stamped rows are found after the write by their updated_at lying within
  // internal.stamp_range(), ordered by that stamp.
  if (returnRows && stamps) {
    std::string list;
    if (!selectList(catalogue_, table, q, "_t", list, error)) return std::nullopt;
    out.statement.sql = sql;
    out.countFromCommand = true;
    // The written rows are the ones holding this transaction's final stamps.
    out.answer = PgStatement{
        rowsOf(qualified(table) + " _t cross join internal.stamp_range() _sr"
                                  " where _t.updated_at between _sr.lo and _sr.hi order by _t.updated_at",
               list),
        {}};
  } else if (returnRows) {
    std::string list;
    if (!selectList(catalogue_, table, q, "_t", list, error)) return std::nullopt;
    // The CTE keeps alias _t, so the same select list with its embeds applies to the written rows
    // as it does in select.
    out.statement.sql = "with _w as (" + sql + " returning _t.*) " + rowsOf("_w _t", list);
  } else {
    out.statement.sql = sql;
    out.countFromCommand = true;
  }
  out.statement.params = std::move(params);
  return out;
}

std::optional<BuiltStatement> SqlBuilder::select(const Table& table, const QueryParams& q,
                                                 RequestError& error) const {
  // Parameters are numbered in the order they are added: filter values first, then limit, then
  // offset.
  Params params;
  std::string list, where;
  if (!selectList(catalogue_, table, q, "_t", list, error)) return std::nullopt;
  if (!whereClause(table, q, "_t", params, where, error)) return std::nullopt;
  std::vector<std::string> order;
  for (const auto& term : q.order) {
    const Column* c = table.column(term.column);
    if (c == nullptr) return unknownColumn(error, table, term.column), std::nullopt;
    std::string o = "_t." + quoteIdent(c->name) + (term.descending ? " desc" : " asc");
    // With nullsFirst unset neither clause is written, so the database's default null order
    // applies.
    if (term.nullsFirst) o += *term.nullsFirst ? " nulls first" : " nulls last";
    order.push_back(o);
  }
  std::string sql = "select " + list + " from " + qualified(table) + " _t" + where;
  if (!order.empty()) sql += " order by " + join(order, ", ");
  if (q.limit) sql += " limit " + params.add(std::to_string(*q.limit)) + "::bigint";
  if (q.offset) sql += " offset " + params.add(std::to_string(*q.offset)) + "::bigint";
  BuiltStatement out;
  // The query is wrapped so that order, limit and offset apply before json_agg collects the rows.
  out.statement.sql = rowsOf("(" + sql + ") _s", "_s.*");
  out.statement.params = std::move(params.values);
  return out;
}

namespace {

// Rows keyed per user (tasks, templates) are found by their id within the
// row's own user: a conflict target naming part of the key means the whole
// key, so an id that another user's row holds is never a conflict.
std::vector<std::string> conflictTarget(const Table& table, const std::vector<std::string>& named) {
  // With primary key (user_id, id), a named target ["id"] becomes (user_id, id); a target equal to
  // the whole key or naming any non-key column is kept as sent, and an empty one falls back to the
  // key.
  if (named.empty()) return table.primaryKey;
  const bool partOfKey =
      named.size() < table.primaryKey.size() &&
      std::all_of(named.begin(), named.end(), [&](const std::string& c) {
        return std::find(table.primaryKey.begin(), table.primaryKey.end(), c) != table.primaryKey.end();
      });
  return partOfKey ? table.primaryKey : named;
}

}  // namespace

std::optional<BuiltStatement> SqlBuilder::insert(const Table& table, const QueryParams& q,
                                                 const std::string& rowsJson,
                                                 const std::set<std::string>& keys, Resolution resolution,
                                                 bool returnRows, RequestError& error) const {
  // Only the sent keys are checked, but every writable column is inserted: keys absent from a row
  // take their defaults from defaultsRecord through jsonb_populate_record.
  if (!checkKeys(table, keys, error)) return std::nullopt;
  Params params;
  // The rows JSON is bound once as $1 and read again by the stale-write guard below.
  const std::string rows = params.add(rowsJson);
  std::vector<std::string> cols, picks;
  for (const auto& c : table.columns) {
    if (!c.writable) continue;
    cols.push_back(quoteIdent(c.name));
    picks.push_back("_p." + quoteIdent(c.name));
  }
  std::string sql = "insert into " + qualified(table) + " as _t (" + join(cols, ", ") + ") select " +
                    join(picks, ", ") + " from jsonb_array_elements(" + rows +
                    "::jsonb) _e(r) cross join lateral jsonb_populate_record(" + defaultsRecord(table) +
                    ", _e.r) _p";
  if (resolution != Resolution::None) {
    std::vector<std::string> target = conflictTarget(table, q.onConflict);
    // A table without a primary key and a request without on_conflict leave no target to name.
    if (target.empty())
      return fail(error, 400, "PGRST100", "on_conflict is needed for " + table.name), std::nullopt;
    std::vector<std::string> quoted;
    for (const auto& k : target) {
      if (table.column(k) == nullptr) return unknownColumn(error, table, k), std::nullopt;
      quoted.push_back(quoteIdent(k));
    }
    sql += " on conflict (" + join(quoted, ", ") + ")";
    if (resolution == Resolution::IgnoreDuplicates) {
      sql += " do nothing";
    } else {
      // Every writable column outside the target is taken from excluded; when there are none, a
      // conflict does nothing.
      std::vector<std::string> sets;
      for (const auto& c : table.columns) {
        bool isKey = false;
        for (const auto& k : target) isKey = isKey || k == c.name;
        if (!isKey && c.writable) sets.push_back(quoteIdent(c.name) + " = excluded." + quoteIdent(c.name));
      }
      if (sets.empty()) {
        sql += " do nothing";
      } else {
        sql += " do update set " + join(sets, ", ");
        if (table.staleWriteGuard && table.column("updated_at") != nullptr) {
          // The stamping trigger has already replaced excluded.updated_at, so
          // compare the stored stamp with the one the client sent in its row,
          // found in a map from key to sent stamp built once per statement.
          std::vector<std::string> sent, stored;
          for (const auto& k : target) {
            // Key names are bound as parameters; the map key is the JSON array text of the key
            // values as text, so both sides compare as strings, e.g. ["u1", "7"].
            sent.push_back("_g.r ->> " + params.add(k));
            stored.push_back("_t." + quoteIdent(k) + "::text");
          }
          const std::string sentStamps = "(select jsonb_object_agg(jsonb_build_array(" + join(sent, ", ") +
                                         ")::text, _g.r -> 'updated_at') from jsonb_array_elements(" + rows +
                                         "::jsonb) _g(r))";
          // Both stamps are cut to milliseconds; the update is skipped only when the sent stamp is
          // older. A row sent without updated_at or with a key not found gives null, which
          // coalesce turns into false, so the update proceeds.
          sql += " where not coalesce(date_trunc('milliseconds', (" + sentStamps + " ->> jsonb_build_array(" +
                 join(stored, ", ") +
                 ")::text)::timestamptz) < date_trunc('milliseconds', _t.updated_at), false)";
        }
      }
    }
  }
  // Inserts into stamped tables read their rows back by stamp, because rows skipped by do nothing
  // or the guard carry no new stamp.
  return finishWrite(table, q, sql, std::move(params.values), returnRows, table.stamped, error);
}

std::optional<BuiltStatement> SqlBuilder::update(const Table& table, const QueryParams& q,
                                                 const std::string& objectJson,
                                                 const std::set<std::string>& keys, bool returnRows,
                                                 RequestError& error) const {
  if (!checkKeys(table, keys, error)) return std::nullopt;
  // Checked after checkKeys, so an unknown column is reported before an empty body.
  if (keys.empty()) return fail(error, 400, "PGRST102", "an update needs at least one column"), std::nullopt;
  Params params;
  const std::string object = params.add(objectJson);
  std::vector<std::string> sets;
  // Only the sent keys are set, each from the object populated into a record of the table's type;
  // other columns keep their stored values.
  for (const auto& k : keys) sets.push_back(quoteIdent(k) + " = _p." + quoteIdent(k));
  std::string where;
  // The object is bound first, so it is always $1 and the filter values follow.
  if (!whereClause(table, q, "_t", params, where, error)) return std::nullopt;
  std::string sql = "update " + qualified(table) + " as _t set " + join(sets, ", ") +
                    " from jsonb_populate_record(null::" + qualified(table) + ", " + object + "::jsonb) _p" +
                    where;
  return finishWrite(table, q, sql, std::move(params.values), returnRows, table.stamped, error);
}

std::optional<BuiltStatement> SqlBuilder::remove(const Table& table, const QueryParams& q, bool returnRows,
                                                 RequestError& error) const {
  Params params;
  std::string where;
  if (!whereClause(table, q, "_t", params, where, error)) return std::nullopt;
  std::string sql = "delete from " + qualified(table) + " as _t" + where;
  // Deletes pass false for stamps: deleted rows cannot be read back, so they are returned through
  // the CTE.
  return finishWrite(table, q, sql, std::move(params.values), returnRows, false, error);
}

std::optional<BuiltStatement> SqlBuilder::call(const Function& function, const std::string& argsJson,
                                               const std::set<std::string>& keys, RequestError& error) const {
  auto notFound = [&]() {
    fail(error, 404, "PGRST202",
         "Could not find the function public." + function.name + " with these arguments");
    return std::nullopt;
  };
  // Every sent key must be an argument name; an unknown key is answered as a missing function
  // (404), not as a bad column.
  for (const auto& k : keys) {
    bool known = false;
    for (const auto& a : function.args) known = known || a.name == k;
    if (!known) return notFound();
  }
  Params params;
  // Bound only when an argument reads it: a statement must use every
  // parameter it is given, so a call without arguments binds none.
  const std::string args = keys.empty() ? std::string() : params.add(argsJson);
  std::vector<std::string> named;
  for (std::size_t i = 0; i < function.args.size(); ++i) {
    const FunctionArg& a = function.args[i];
    // Only the last `defaults` arguments may be left out: with three arguments and one default,
    // omitting the first or second gives not found and omitting the third is allowed.
    if (keys.count(a.name) == 0) {
      if (static_cast<int>(i) < static_cast<int>(function.args.size()) - function.defaults) return notFound();
      continue;
    }
    // The argument name is bound as its own parameter too, so names reach the SQL only through
    // quoteIdent.
    const std::string key = params.add(a.name);
    const std::string value = "(" + args + "::jsonb -> " + key + ")";
    std::string expr;
    // A JSON argument keeps the JSON value; an array argument is built from the elements only when
    // the value is a JSON array and is null otherwise; any other argument takes the text form cast
    // to its type.
    if (a.isJson) {
      expr = value + "::" + a.type;
    } else if (a.isArray) {
      expr = "(case when jsonb_typeof" + value + " in ('array') then array(select jsonb_array_elements_text" +
             value + ") end)::" + a.type;
    } else {
      expr = "(" + args + "::jsonb ->> " + key + ")::" + a.type;
    }
    named.push_back(quoteIdent(a.name) + " => " + expr);
  }
  const std::string callExpr = "public." + quoteIdent(function.name) + "(" + join(named, ", ") + ")";
  BuiltStatement out;
  if (function.returnsSet) {
    const Table* rowTable = function.returnTable.empty() ? nullptr : catalogue_.table(function.returnTable);
    // A set returning rows of a known table uses that table's full projection, so timestamps come
    // in the wire form; projectColumns cannot fail on an empty list.
    if (rowTable != nullptr) {
      std::vector<std::string> cols;
      projectColumns(*rowTable, {}, "_t", cols, error);
      out.statement.sql = rowsOf(callExpr + " _t", join(cols, ", "));
    } else {
      out.statement.sql =
          // Through a subquery, so that a one-column table keeps its column name.
          "select coalesce(json_agg(_t), '[]'::json)::text, count(*) from (select * from " + callExpr +
          ") _t";
    }
  } else if (function.returnsVoid) {
    // A void call still answers one row, with null text and a count of 0.
    out.statement.sql = "select null::text, 0::bigint from (select " + callExpr + ") _t";
  } else {
    // A scalar result is one row with the value as JSON and a count of 1.
    out.statement.sql = "select to_json(" + callExpr + ")::text, 1::bigint";
  }
  out.statement.params = std::move(params.values);
  return out;
}

}  // namespace tamlo::server
