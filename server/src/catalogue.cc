/*
 * Reads the public schema over a blocking connection with five queries in a fixed order: columns
 * of tables and views, primary and foreign keys, the stale-write-guard list, stamp_updated_at
 * triggers, and functions. load clears all three maps first and returns the libpq message of the
 * first query that fails, leaving whatever was read before it in place. Array columns come back in
 * Postgres text form and are split by parseArray. Lookups are by exact name and return null when
 * nothing matches.
 */
#include "catalogue.h"

#include <memory>

namespace tamlo::server {
namespace {

// Result frees a PGresult with PQclear; reset on the same Result frees the previous query's
// result.
struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// Returns the error text unless the query produced rows. out holds the result either way.
std::optional<std::string> query(PGconn* conn, const char* sql, Result& out) {
  out.reset(PQexec(conn, sql));
  if (PQresultStatus(out.get()) != PGRES_TUPLES_OK) return std::string(PQresultErrorMessage(out.get()));
  return std::nullopt;
}

// Text form of a one-dimensional name[] or text[] value: {a,b,"c d"}.
std::vector<std::string> parseArray(const std::string& text) {
  std::vector<std::string> out;
  if (text.size() < 3) return out;
  std::string cur;
  bool quoted = false;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // A backslash inside quotes takes the next character literally. The bound keeps that
      // character from being the closing brace.
      if (c == '\\' && i + 2 < text.size()) {
        cur += text[++i];
      } else if (c == '"') {
        quoted = false;
      } else {
        cur += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The element after the last comma is pushed once the loop ends.
  out.push_back(cur);
  return out;
}

}  // namespace

// A digit is allowed only after the first character, and non-ASCII bytes are refused.
bool isPlainIdentifier(const std::string& name) {
  if (name.empty() || name.size() > 63) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

// Inner double quotes are doubled, so a"b becomes "a""b".
std::string quoteIdent(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

const Column* Table::column(const std::string& name) const {
  for (const auto& c : columns) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

const Table* Catalogue::table(const std::string& name) const {
  const auto it = tables_.find(name);
  return it == tables_.end() ? nullptr : &it->second;
}

const Function* Catalogue::function(const std::string& name) const {
  const auto it = functions_.find(name);
  return it == functions_.end() ? nullptr : &it->second;
}

// A foreign key matches in either direction. A self-reference with a equal to b is returned once.
std::vector<const ForeignKey*> Catalogue::linksBetween(const std::string& a, const std::string& b) const {
  std::vector<const ForeignKey*> out;
  for (const auto& fk : foreignKeys_) {
    if ((fk.table == a && fk.refTable == b) || (fk.table == b && fk.refTable == a)) out.push_back(&fk);
  }
  return out;
}

std::optional<std::string> Catalogue::load(PGconn* conn) {
  tables_.clear();
  foreignKeys_.clear();
  functions_.clear();
  Result r;
  // relkind r, p and v are ordinary tables, partitioned tables and views. attnum > 0 drops system
  // columns. Ordering by attnum keeps the declared column order.
  if (auto e = query(conn,
                     "select c.relname, a.attname, format_type(a.atttypid, a.atttypmod), a.attnotnull,"
                     " pg_get_expr(d.adbin, d.adrelid), t.typcategory, a.atttypid::regtype::text,"
                     " pg_column_is_updatable(c.oid, a.attnum, false)"
                     " from pg_class c join pg_namespace n on n.oid = c.relnamespace"
                     " join pg_attribute a on a.attrelid = c.oid and a.attnum > 0 and not a.attisdropped"
                     " join pg_type t on t.oid = a.atttypid"
                     " left join pg_attrdef d on d.adrelid = c.oid and d.adnum = a.attnum"
                     " where n.nspname = 'public' and c.relkind in ('r', 'p', 'v')"
                     " order by c.relname, a.attnum",
                     r)) {
    return e;
  }
  for (int i = 0; i < PQntuples(r.get()); ++i) {
    // The table entry is created by its first column row.
    Table& t = tables_[PQgetvalue(r.get(), i, 0)];
    t.name = PQgetvalue(r.get(), i, 0);
    Column col;
    col.name = PQgetvalue(r.get(), i, 1);
    col.type = PQgetvalue(r.get(), i, 2);
    // libpq returns booleans as the text t or f.
    col.notNull = PQgetvalue(r.get(), i, 3)[0] == 't';
    if (!PQgetisnull(r.get(), i, 4)) col.defaultExpr = PQgetvalue(r.get(), i, 4);
    // typcategory A marks array types.
    col.isArray = PQgetvalue(r.get(), i, 5)[0] == 'A';
    const std::string regtype = PQgetvalue(r.get(), i, 6);
    col.isTimestamp = regtype == "timestamp with time zone";
    col.isJson = regtype == "jsonb" || regtype == "json";
    col.writable = PQgetvalue(r.get(), i, 7)[0] == 't';
    t.columns.push_back(std::move(col));
  }

  // The key column arrays are ordered by key position, so columns[i] pairs with refColumns[i].
  // Foreign keys count only when the referenced table is in public too.
  if (auto e = query(conn,
                     "select c.relname, con.contype, "
                     " array(select a.attname from unnest(con.conkey) with ordinality k(n, o)"
                     "   join pg_attribute a on a.attrelid = con.conrelid and a.attnum = k.n order by k.o),"
                     " rc.relname,"
                     " array(select a.attname from unnest(con.confkey) with ordinality k(n, o)"
                     "   join pg_attribute a on a.attrelid = con.confrelid and a.attnum = k.n order by k.o)"
                     " from pg_constraint con join pg_class c on c.oid = con.conrelid"
                     " join pg_namespace n on n.oid = c.relnamespace"
                     " left join pg_class rc on rc.oid = con.confrelid"
                     " left join pg_namespace rn on rn.oid = rc.relnamespace"
                     " where n.nspname = 'public' and con.contype in ('p', 'f')"
                     "   and (con.contype = 'p' or rn.nspname = 'public')",
                     r)) {
    return e;
  }
  for (int i = 0; i < PQntuples(r.get()); ++i) {
    const std::string table = PQgetvalue(r.get(), i, 0);
    const char type = PQgetvalue(r.get(), i, 1)[0];
    if (type == 'p') {
      auto it = tables_.find(table);
      // A primary key of a relation not read by the first query is ignored.
      if (it != tables_.end()) it->second.primaryKey = parseArray(PQgetvalue(r.get(), i, 2));
    } else {
      ForeignKey fk;
      fk.table = table;
      fk.columns = parseArray(PQgetvalue(r.get(), i, 2));
      fk.refTable = PQgetvalue(r.get(), i, 3);
      fk.refColumns = parseArray(PQgetvalue(r.get(), i, 4));
      foreignKeys_.push_back(std::move(fk));
    }
  }

  // Names in the guard list or in the trigger list that match no loaded table are ignored.
  if (auto e = query(conn, "select table_name from internal.stale_write_guard", r)) return e;
  for (int i = 0; i < PQntuples(r.get()); ++i) {
    auto it = tables_.find(PQgetvalue(r.get(), i, 0));
    if (it != tables_.end()) it->second.staleWriteGuard = true;
  }
  if (auto e = query(conn,
                     "select c.relname from pg_trigger t join pg_class c on c.oid = t.tgrelid"
                     " join pg_namespace n on n.oid = c.relnamespace"
                     " where n.nspname = 'public' and t.tgname = 'stamp_updated_at'",
                     r)) {
    return e;
  }
  for (int i = 0; i < PQntuples(r.get()); ++i) {
    auto it = tables_.find(PQgetvalue(r.get(), i, 0));
    if (it != tables_.end()) it->second.stamped = true;
  }

  // Plain functions of the public schema, with their input arguments in order.
  if (auto e = query(
          conn,
          "select p.proname, p.pronargdefaults, p.proretset, rt.typname = 'void',"
          " coalesce((select c.relname from pg_class c join pg_namespace cn on cn.oid = c.relnamespace"
          "   where c.oid = rt.typrelid and cn.nspname = 'public' and c.relkind in ('r', 'p', 'v')), ''),"
          " array(select coalesce(p.proargnames[k.o], '') from unnest(p.proargtypes) with ordinality k(t, o)"
          "   order by k.o),"
          " array(select format_type(k.t, null) from unnest(p.proargtypes) with ordinality k(t, o)"
          "   order by k.o),"
          " array(select ty.typcategory from unnest(p.proargtypes) with ordinality k(t, o)"
          "   join pg_type ty on ty.oid = k.t order by k.o)"
          " from pg_proc p join pg_namespace n on n.oid = p.pronamespace"
          " join pg_type rt on rt.oid = p.prorettype"
          " where n.nspname = 'public' and p.prokind = 'f'"
          " order by p.proname, p.oid",
          r)) {
    return e;
  }
  // Rows come ordered by name and then oid. For each name only the first usable row is kept, and
  // later rows of the same name are skipped. An unusable first overload therefore lets a later one
  // take the name.
  for (int i = 0; i < PQntuples(r.get()); ++i) {
    Function f;
    f.name = PQgetvalue(r.get(), i, 0);
    f.defaults = std::atoi(PQgetvalue(r.get(), i, 1));
    f.returnsSet = PQgetvalue(r.get(), i, 2)[0] == 't';
    f.returnsVoid = PQgetvalue(r.get(), i, 3)[0] == 't';
    f.returnTable = PQgetvalue(r.get(), i, 4);
    const auto names = parseArray(PQgetvalue(r.get(), i, 5));
    const auto types = parseArray(PQgetvalue(r.get(), i, 6));
    const auto cats = parseArray(PQgetvalue(r.get(), i, 7));
    // Name and type arrays of different lengths, or any argument name failing isPlainIdentifier
    // (an unnamed argument arrives as empty text), make the function unusable. Arguments already
    // pushed are discarded with it.
    bool usable = names.size() == types.size();
    for (std::size_t k = 0; usable && k < names.size(); ++k) {
      if (!isPlainIdentifier(names[k])) usable = false;
      FunctionArg arg{names[k], types[k], cats.size() > k && cats[k] == "A",
                      types[k] == "jsonb" || types[k] == "json"};
      f.args.push_back(std::move(arg));
    }
    // Overloads and unnamed arguments cannot be called by name: leave them out.
    if (usable && functions_.count(f.name) == 0) functions_[f.name] = std::move(f);
  }
  return std::nullopt;
}

}  // namespace tamlo::server
