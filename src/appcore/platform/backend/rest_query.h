// Builds /rest/v1 addresses. This is the one place that quotes and
// percent-encodes filter values: a comma, parenthesis, quote, '+' or any
// non-ASCII character in a value never changes the filter. Column and table
// names are code constants; they are checked, never quoted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamlo::platform::backend {

// A filter value: text, or a number or flag in its text form.
class FilterValue {
 public:
  FilterValue(std::string text) : text_(std::move(text)) {}  // NOLINT(runtime/explicit)
  FilterValue(const char* text) : text_(text) {}             // NOLINT(runtime/explicit)
  FilterValue(std::string_view text) : text_(text) {}        // NOLINT(runtime/explicit)
  FilterValue(int v) : text_(std::to_string(v)) {}           // NOLINT(runtime/explicit)
  FilterValue(std::int64_t v) : text_(std::to_string(v)) {}  // NOLINT(runtime/explicit)
  FilterValue(bool v) : text_(v ? "true" : "false") {}       // NOLINT(runtime/explicit)
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// One condition of an or=(...) / and(...) group.
class Filter {
 public:
  static Filter eq(std::string_view column, const FilterValue& v) { return leaf(column, "eq", v); }
  static Filter neq(std::string_view column, const FilterValue& v) { return leaf(column, "neq", v); }
  static Filter gt(std::string_view column, const FilterValue& v) { return leaf(column, "gt", v); }
  static Filter gte(std::string_view column, const FilterValue& v) { return leaf(column, "gte", v); }
  static Filter lt(std::string_view column, const FilterValue& v) { return leaf(column, "lt", v); }
  static Filter lte(std::string_view column, const FilterValue& v) { return leaf(column, "lte", v); }
  static Filter in(std::string_view column, const std::vector<std::string>& values);
  static Filter isNull(std::string_view column) { return word(column, "is.null"); }
  static Filter notNull(std::string_view column) { return word(column, "not.is.null"); }
  static Filter isTrue(std::string_view column) { return word(column, "is.true"); }
  static Filter isFalse(std::string_view column) { return word(column, "is.false"); }
  // Array column holds all of values: cs.{...}
  static Filter contains(std::string_view column, const std::vector<std::string>& values);
  static Filter allOf(const std::vector<Filter>& parts) { return group("and", parts); }
  static Filter anyOf(const std::vector<Filter>& parts) { return group("or", parts); }

  // The form inside a logic tree, before percent-encoding: col.op."value".
  const std::string& treeText() const { return text_; }

 private:
  explicit Filter(std::string text) : text_(std::move(text)) {}
  static Filter leaf(std::string_view column, std::string_view op, const FilterValue& v);
  static Filter word(std::string_view column, std::string_view rest);
  static Filter group(std::string_view op, const std::vector<Filter>& parts);
  std::string text_;
};

enum class Order { Ascending, Descending };
enum class Nulls { Default, First, Last };

class RestQuery {
 public:
  explicit RestQuery(std::string table);

  RestQuery& select(std::string_view columns);  // "*", "id,text", "*,shared_lists(list_id,owner_id)"
  RestQuery& eq(std::string_view column, const FilterValue& v) { return simple(column, "eq", v); }
  RestQuery& neq(std::string_view column, const FilterValue& v) { return simple(column, "neq", v); }
  RestQuery& gt(std::string_view column, const FilterValue& v) { return simple(column, "gt", v); }
  RestQuery& gte(std::string_view column, const FilterValue& v) { return simple(column, "gte", v); }
  RestQuery& lt(std::string_view column, const FilterValue& v) { return simple(column, "lt", v); }
  RestQuery& lte(std::string_view column, const FilterValue& v) { return simple(column, "lte", v); }
  RestQuery& inFilter(std::string_view column, const std::vector<std::string>& values);
  RestQuery& isNull(std::string_view column);
  RestQuery& notNull(std::string_view column);
  RestQuery& isTrue(std::string_view column);
  RestQuery& isFalse(std::string_view column);
  RestQuery& contains(std::string_view column, const std::vector<std::string>& values);
  // or=(a,b,...): any of the parts holds.
  RestQuery& orFilter(const std::vector<Filter>& parts);
  RestQuery& order(std::string_view column, Order direction = Order::Ascending, Nulls nulls = Nulls::Default);
  RestQuery& limit(std::int64_t n);
  RestQuery& offset(std::int64_t n);
  // Rows from..to (inclusive), sent as a Range header.
  RestQuery& range(std::int64_t from, std::int64_t to);
  RestQuery& onConflict(const std::vector<std::string>& columns);
  // columns="a","b": the keys a bulk write takes from its rows.
  RestQuery& columns(const std::vector<std::string>& names);

  const std::string& table() const { return table_; }
  // "/rest/v1/<table>?select=...&..." with every value encoded.
  std::string path() const;
  std::optional<std::string> rangeHeader() const;

 private:
  RestQuery& simple(std::string_view column, std::string_view op, const FilterValue& v);
  RestQuery& param(std::string_view key, std::string_view encodedValue);

  std::string table_;
  std::string select_;
  std::vector<std::string> params_;  // "key=encoded value"
  std::vector<std::string> order_;
  std::optional<std::int64_t> limit_, offset_;
  std::optional<std::pair<std::int64_t, std::int64_t>> range_;
  std::string onConflict_;
  std::string columns_;
};

// Percent-encodes everything but unreserved characters (RFC 3986).
std::string percentEncode(std::string_view text);
// "value" with backslash before '"' and '\': one item of an in-list or logic tree.
std::string quoteFilterValue(std::string_view text);
// A PostgreSQL array literal {"a","b"} for cs.
std::string arrayLiteral(const std::vector<std::string>& values);

}  // namespace tamlo::platform::backend
