// The REST request model and the parser of its query string: select lists
// with one level of embedding, filters, or/and trees, order, limit and offset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tamlo::server {

// A client mistake in the request; answered with 400 and the given code.
struct RequestError {
  int status = 400;
  std::string code;
  std::string message;
  std::string details;
};

struct Filter {
  std::string column;
  std::string op;                   // eq neq gt gte lt lte in is cs cd like ilike
  std::string value;                // single value (also the raw {..} of cs/cd)
  std::vector<std::string> values;  // in.(...)
};

struct Condition {
  enum class Kind { Leaf, And, Or };
  Kind kind = Kind::Leaf;
  bool negated = false;
  Filter filter;
  std::vector<Condition> children;
};

struct Embed {
  std::string table;
  std::vector<std::string> columns;  // "*" allowed
};

struct SelectList {
  std::vector<std::string> columns;  // "*" allowed
  std::vector<Embed> embeds;
};

struct OrderTerm {
  std::string column;
  bool descending = false;
  std::optional<bool> nullsFirst;
};

struct QueryParams {
  SelectList select;  // empty columns = "*"
  bool selectGiven = false;
  std::vector<Condition> conditions;  // all must hold
  std::vector<OrderTerm> order;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
  std::vector<std::string> onConflict;
};

// Splits "a=b&c=d" and percent-decodes both sides ('+' is a space).
std::optional<std::vector<std::pair<std::string, std::string>>> splitQuery(const std::string& query);
std::optional<std::string> percentDecode(const std::string& text, bool plusIsSpace);

// Parses the decoded parameters. Throws nothing; errors come back in `error`.
std::optional<QueryParams> parseQuery(const std::vector<std::pair<std::string, std::string>>& params,
                                      RequestError& error);

// Pieces, exposed for tests.
std::optional<SelectList> parseSelect(const std::string& text, RequestError& error);
std::optional<Condition> parseLogic(const std::string& op, const std::string& text, RequestError& error);
std::optional<std::vector<OrderTerm>> parseOrder(const std::string& text, RequestError& error);

}  // namespace tamlo::server
