// What the database offers to the REST API: the tables, columns, keys and
// foreign keys of the public schema and its functions. Names from a request
// reach SQL only after they were found here.
#pragma once

#include <libpq-fe.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tamlo::server {

struct Column {
  std::string name;
  std::string type;  // format_type(), used in casts
  bool notNull = false;
  bool isArray = false;
  bool isTimestamp = false;  // timestamptz: written in the one wire form
  bool isJson = false;
  // False for a view's computed column: it is read, never written.
  bool writable = true;
  std::optional<std::string> defaultExpr;
};

struct ForeignKey {
  std::string table;  // the referencing table
  std::vector<std::string> columns;
  std::string refTable;
  std::vector<std::string> refColumns;
};

struct Table {
  std::string name;
  std::vector<Column> columns;
  std::vector<std::string> primaryKey;
  bool staleWriteGuard = false;
  // updated_at is stamped by the database when the transaction finishes.
  bool stamped = false;
  const Column* column(const std::string& name) const;
};

struct FunctionArg {
  std::string name;
  std::string type;
  bool isArray = false;
  bool isJson = false;
};

struct Function {
  std::string name;
  std::vector<FunctionArg> args;
  int defaults = 0;  // how many trailing args have defaults
  bool returnsSet = false;
  bool returnsVoid = false;
  std::string returnTable;  // set when it returns rows of a public table
};

class Catalogue {
 public:
  // Reads the catalogue over a blocking connection.
  std::optional<std::string> load(PGconn* conn);

  const Table* table(const std::string& name) const;
  const Function* function(const std::string& name) const;
  // Foreign keys between two tables, either direction.
  std::vector<const ForeignKey*> linksBetween(const std::string& a, const std::string& b) const;

  // Builds a catalogue by hand (unit tests).
  void addTable(Table table) { tables_[table.name] = std::move(table); }
  void addForeignKey(ForeignKey fk) { foreignKeys_.push_back(std::move(fk)); }
  void addFunction(Function f) { functions_[f.name] = std::move(f); }

 private:
  std::map<std::string, Table> tables_;
  std::vector<ForeignKey> foreignKeys_;
  std::map<std::string, Function> functions_;
};

// Strict identifier rule for names from requests: [A-Za-z_][A-Za-z0-9_]*, at most 63.
bool isPlainIdentifier(const std::string& name);
// Double-quoted identifier, as quote_ident does it.
std::string quoteIdent(const std::string& name);

}  // namespace tamlo::server
