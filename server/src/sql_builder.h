// Turns a parsed REST request into one parameterised statement. Every name
// comes from the catalogue and is quoted; every value is a bind parameter.
// Each statement answers one row: the JSON body (or null) and the row count,
// unless `countFromCommand` says the count is the command's own.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "catalogue.h"
#include "pg_pool.h"
#include "query.h"

namespace tamlo::server {

enum class Resolution { None, MergeDuplicates, IgnoreDuplicates };

struct BuiltStatement {
  PgStatement statement;
  bool countFromCommand = false;
  // The rows to answer with, read after the transaction's stamps are final
  // (writes of stamped tables that return rows); the statement then only writes.
  std::optional<PgStatement> answer;
};

class SqlBuilder {
 public:
  // singleObject: the answer is the one row itself; any other count fails the
  // statement (SQLSTATE TM406), which rolls a write back.
  SqlBuilder(const Catalogue& catalogue, bool singleObject)
      : catalogue_(catalogue), singleObject_(singleObject) {}

  std::optional<BuiltStatement> select(const Table& table, const QueryParams& q, RequestError& error) const;
  // rowsJson: a JSON array of objects whose keys are all in `keys`.
  std::optional<BuiltStatement> insert(const Table& table, const QueryParams& q, const std::string& rowsJson,
                                       const std::set<std::string>& keys, Resolution resolution,
                                       bool returnRows, RequestError& error) const;
  std::optional<BuiltStatement> update(const Table& table, const QueryParams& q,
                                       const std::string& objectJson, const std::set<std::string>& keys,
                                       bool returnRows, RequestError& error) const;
  std::optional<BuiltStatement> remove(const Table& table, const QueryParams& q, bool returnRows,
                                       RequestError& error) const;
  std::optional<BuiltStatement> call(const Function& function, const std::string& argsJson,
                                     const std::set<std::string>& keys, RequestError& error) const;

 private:
  // The statement's answer: the returned rows, or only the command's count.
  // `stamps`: the write stamps its rows, so they are read back once stamped.
  std::optional<BuiltStatement> finishWrite(const Table& table, const QueryParams& q, const std::string& sql,
                                            std::vector<std::optional<std::string>> params, bool returnRows,
                                            bool stamps, RequestError& error) const;
  std::string rowsOf(const std::string& from, const std::string& list) const;

  const Catalogue& catalogue_;
  bool singleObject_;
};

}  // namespace tamlo::server
