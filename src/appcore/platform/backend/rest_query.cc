/*
 * Builds the path and query string for database calls. Each filter call appends one finished
 * "key=value" entry to params_, while select, order, limit, offset, on_conflict and columns are
 * kept apart; path() joins them all in a fixed order. Column and table names go through
 * checkedName and throw invalid_argument when bad. Values are percent-encoded, and values inside
 * in-lists, arrays and logic trees are quoted as well. Filter builds the unencoded text of an
 * or/and group, which orFilter then encodes once as a whole.
 */
#include "platform/backend/rest_query.h"

#include <stdexcept>

namespace tamlo::platform::backend {
namespace {

// Names come from code, never from users; a bad one is a programming error.
std::string_view checkedName(std::string_view name) {
  // 1 to 63 characters of letters, underscores and digits, with no leading digit: "list_id"
  // passes, while "2x" and "a-b" throw.
  bool ok = !name.empty() && name.size() <= 63;
  for (std::size_t i = 0; ok && i < name.size(); ++i) {
    const char c = name[i];
    ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (i > 0 && c >= '0' && c <= '9');
  }
  if (!ok) throw std::invalid_argument("bad column or table name: " + std::string(name));
  return name;
}

// ["a","b"] gives "a","b" with each item quoted and escaped.
std::string joinQuoted(const std::vector<std::string>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    out += quoteFilterValue(values[i]);
  }
  return out;
}

}  // namespace

// Works byte by byte, so a multi-byte UTF-8 character becomes several %XX groups; for example,
// "a,b" becomes "a%2Cb" and a space becomes "%20".
std::string percentEncode(std::string_view text) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high nibble comes first, in uppercase hex: ',' (0x2C) becomes "%2C".
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::string quoteFilterValue(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // a"b becomes "a\"b", so the quote cannot end the value early.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string arrayLiteral(const std::vector<std::string>& values) {
  return "{" + joinQuoted(values) + "}";
}

Filter Filter::leaf(std::string_view column, std::string_view op, const FilterValue& v) {
  // The value is only quoted here; the whole tree is percent-encoded later, in orFilter.
  return Filter(std::string(checkedName(column)) + "." + std::string(op) + "." + quoteFilterValue(v.text()));
}

Filter Filter::word(std::string_view column, std::string_view rest) {
  return Filter(std::string(checkedName(column)) + "." + std::string(rest));
}

Filter Filter::in(std::string_view column, const std::vector<std::string>& values) {
  return Filter(std::string(checkedName(column)) + ".in.(" + joinQuoted(values) + ")");
}

Filter Filter::contains(std::string_view column, const std::vector<std::string>& values) {
  return Filter(std::string(checkedName(column)) + ".cs." + arrayLiteral(values));
}

Filter Filter::group(std::string_view op, const std::vector<Filter>& parts) {
  // An empty group throws, since "or()" would not be a usable filter.
  if (parts.empty()) throw std::invalid_argument("an and/or group needs at least one part");
  std::string text = std::string(op) + "(";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += ',';
    text += parts[i].text_;
  }
  return Filter(text + ")");
}

// The table name is checked once, here, before any query can be built on it.
RestQuery::RestQuery(std::string table) : table_(checkedName(table)) {}

RestQuery& RestQuery::select(std::string_view columns) {
  // Only name characters, commas, '*' and parentheses are allowed, enough for lists and embeds
  // like "*,t(a,b)"; path() percent-encodes the result.
  for (char c : columns) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == ',' || c == '*' || c == '(' || c == ')';
    if (!ok) throw std::invalid_argument("bad select list: " + std::string(columns));
  }
  select_ = columns;
  return *this;
}

RestQuery& RestQuery::param(std::string_view key, std::string_view encodedValue) {
  // Key and value are stored as given, so every caller must pass an already-encoded value.
  params_.push_back(std::string(key) + "=" + std::string(encodedValue));
  return *this;
}

// At the top level the server takes the value after "op." as it stands, so it
// is only percent-encoded, not quoted.
RestQuery& RestQuery::simple(std::string_view column, std::string_view op, const FilterValue& v) {
  // eq("name", "a,b") stores "name=eq.a%2Cb".
  return param(checkedName(column), std::string(op) + "." + percentEncode(v.text()));
}

RestQuery& RestQuery::inFilter(std::string_view column, const std::vector<std::string>& values) {
  // The items are quoted first and then the whole parenthesised list is encoded: ["x"] gives
  // in.%28%22x%22%29.
  return param(checkedName(column), "in." + percentEncode("(" + joinQuoted(values) + ")"));
}

RestQuery& RestQuery::isNull(std::string_view column) {
  return param(checkedName(column), "is.null");
}
RestQuery& RestQuery::notNull(std::string_view column) {
  return param(checkedName(column), "not.is.null");
}
RestQuery& RestQuery::isTrue(std::string_view column) {
  return param(checkedName(column), "is.true");
}
RestQuery& RestQuery::isFalse(std::string_view column) {
  return param(checkedName(column), "is.false");
}

RestQuery& RestQuery::contains(std::string_view column, const std::vector<std::string>& values) {
  return param(checkedName(column), "cs." + percentEncode(arrayLiteral(values)));
}

RestQuery& RestQuery::orFilter(const std::vector<Filter>& parts) {
  const std::string tree = Filter::anyOf(parts).treeText();  // "or(...)"
  // Dropping the first two characters turns or(...) into (...), which becomes the value of the or=
  // parameter.
  return param("or", percentEncode(tree.substr(2)));
}

RestQuery& RestQuery::order(std::string_view column, Order direction, Nulls nulls) {
  // Terms build up in call order and path() joins them with commas, so the first call sorts first.
  std::string term = std::string(checkedName(column)) + (direction == Order::Ascending ? ".asc" : ".desc");
  if (nulls == Nulls::First) term += ".nullsfirst";
  if (nulls == Nulls::Last) term += ".nullslast";
  order_.push_back(term);
  return *this;
}

RestQuery& RestQuery::limit(std::int64_t n) {
  limit_ = n;
  return *this;
}

RestQuery& RestQuery::offset(std::int64_t n) {
  offset_ = n;
  return *this;
}

RestQuery& RestQuery::range(std::int64_t from, std::int64_t to) {
  // Both ends are inclusive: range(0, 9) asks for ten rows and gives the header "0-9".
  if (from < 0 || to < from) throw std::invalid_argument("bad range");
  range_ = {from, to};
  return *this;
}

RestQuery& RestQuery::onConflict(const std::vector<std::string>& columns) {
  // Each call replaces any earlier list rather than adding to it.
  onConflict_.clear();
  for (const auto& c : columns) {
    if (!onConflict_.empty()) onConflict_ += ',';
    onConflict_ += checkedName(c);
  }
  return *this;
}

RestQuery& RestQuery::columns(const std::vector<std::string>& names) {
  columns_.clear();
  for (const auto& c : names) {
    if (!columns_.empty()) columns_ += ',';
    // Each name is double-quoted: ["a","b"] gives "a","b", which path() then encodes.
    columns_ += '"';
    columns_ += checkedName(c);
    columns_ += '"';
  }
  return *this;
}

// The parts appear in this order: select, filters in call order, order, limit, offset,
// on_conflict, columns. For example, from("t").select("*").eq("id",5).limit(1) gives
// /rest/v1/t?select=%2A&id=eq.5&limit=1.
std::string RestQuery::path() const {
  std::vector<std::string> parts;
  if (!select_.empty()) parts.push_back("select=" + percentEncode(select_));
  parts.insert(parts.end(), params_.begin(), params_.end());
  if (!order_.empty()) {
    std::string o;
    for (const auto& t : order_) o += (o.empty() ? "" : ",") + t;
    parts.push_back("order=" + percentEncode(o));
  }
  // Values that were set always appear, including limit(0).
  if (limit_) parts.push_back("limit=" + std::to_string(*limit_));
  if (offset_) parts.push_back("offset=" + std::to_string(*offset_));
  if (!onConflict_.empty()) parts.push_back("on_conflict=" + percentEncode(onConflict_));
  if (!columns_.empty()) parts.push_back("columns=" + percentEncode(columns_));
  std::string out = "/rest/v1/" + table_;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i == 0 ? "?" : "&") + parts[i];
  return out;
}

std::optional<std::string> RestQuery::rangeHeader() const {
  if (!range_) return std::nullopt;
  // Gives nothing unless range() was called; range(20, 39) gives "20-39".
  return std::to_string(range_->first) + "-" + std::to_string(range_->second);
}

}  // namespace tamlo::platform::backend
