/*
 * Turns the decoded pairs of a URL query string into a QueryParams model: select lists with one
 * level of embedding, column filters, nested and/or trees, order terms, limit, offset and
 * on_conflict. splitQuery percent-decodes and validates the pairs. parseQuery routes each pair by
 * key to parseSelect, parseOrder, parseLogic or, for any other plain identifier, a one-column
 * filter read by readOperation. The small readers share a string and a position that each advances
 * past what it consumed. Failures go through fail, which fills the caller's RequestError with 400
 * and PGRST100 and returns false.
 */
#include "query.h"

#include <glib.h>

#include <cstdlib>
#include <set>

#include "catalogue.h"

namespace tamlo::server {
namespace {

// The operators a filter may name; any other word before the value is refused.
const std::set<std::string> kOperators = {"eq", "neq", "gt", "gte", "lt",   "lte",
                                          "in", "is",  "cs", "cd",  "like", "ilike"};

// Returning false lets callers write return fail(...), or with the comma operator return
// fail(...), std::nullopt.
bool fail(RequestError& error, std::string message, std::string details = {}) {
  error.status = 400;
  error.code = "PGRST100";
  error.message = std::move(message);
  error.details = std::move(details);
  return false;
}

// Only spaces and tabs are trimmed; an all-blank string becomes empty.
std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// -1 marks a character that is not a hex digit.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a double-quoted value starting at text[pos] == '"'; backslash escapes
// the next character. Leaves pos after the closing quote.
bool readQuoted(const std::string& text, std::size_t& pos, std::string& out) {
  // Skips the opening quote. A backslash as the last character is kept literally; "a\"b" yields
  // a"b. Running out of text before a closing quote returns false.
  ++pos;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '\\' && pos + 1 < text.size()) {
      out += text[pos + 1];
      pos += 2;
    } else if (c == '"') {
      ++pos;
      return true;
    } else {
      out += c;
      ++pos;
    }
  }
  return false;
}

// "(a,"b,c",d)" from text[pos] == '('.
bool readList(const std::string& text, std::size_t& pos, std::vector<std::string>& out, RequestError& error) {
  // Example: (a,"b,c",d) gives a, b,c and d; () gives an empty list.
  if (pos >= text.size() || text[pos] != '(') return fail(error, "expected ( after in.");
  ++pos;
  if (pos < text.size() && text[pos] == ')') {
    ++pos;
    return true;
  }
  while (pos < text.size()) {
    std::string item;
    // An unquoted item runs to the next comma or ')', keeping any surrounding spaces.
    if (text[pos] == '"') {
      if (!readQuoted(text, pos, item)) return fail(error, "unterminated quoted value in list");
    } else {
      while (pos < text.size() && text[pos] != ',' && text[pos] != ')') item += text[pos++];
    }
    out.push_back(item);
    // Text ended right after an item, so the list was never closed.
    if (pos >= text.size()) break;
    if (text[pos] == ')') {
      ++pos;
      return true;
    }
    if (text[pos] != ',') return fail(error, "unexpected character in list");
    ++pos;
  }
  return fail(error, "unterminated list");
}

// "{...}" kept as the array literal it is, from text[pos] == '{'.
bool readBraces(const std::string& text, std::size_t& pos, std::string& out, RequestError& error) {
  const std::size_t start = pos;
  bool quoted = false;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (quoted) {
      if (c == '\\') {
        // The extra ++pos skips the escaped character, so a quoted '}' or '"' closes nothing;
        // {1,"}",2} is kept whole.
        ++pos;
      } else if (c == '"') {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == '}') {
      ++pos;
      out = text.substr(start, pos - start);
      return true;
    }
  }
  return fail(error, "unterminated array value");
}

// "[not.]op.value" in a filter. In a logic tree the value ends at ',' or ')'
// (unless quoted); at the top level it is the rest of the text, taken as it is.
bool readOperation(const std::string& text, std::size_t& pos, bool inTree, Condition& cond,
                   RequestError& error) {
  // A word stops at the grammar's separators, so "not.eq" reads "not" and then "eq".
  auto word = [&]() {
    std::string w;
    while (pos < text.size() && text[pos] != '.' && text[pos] != ',' && text[pos] != ')' &&
           text[pos] != '(') {
      w += text[pos++];
    }
    return w;
  };
  std::string op = word();
  // not prefixes the operator here: not.like.*x* negates the condition.
  if (op == "not") {
    if (pos >= text.size() || text[pos] != '.') return fail(error, "expected an operator after not");
    ++pos;
    cond.negated = true;
    op = word();
  }
  if (kOperators.count(op) == 0) return fail(error, "unknown operator '" + op + "'");
  if (op == "in") {
    if (pos >= text.size() || text[pos] != '.') return fail(error, "expected . after in");
    ++pos;
  } else if (pos >= text.size() || text[pos] != '.') {
    return fail(error, "expected a value after " + op);
  } else {
    ++pos;
  }
  cond.filter.op = op;
  // in always takes a parenthesised list, read into values rather than value.
  if (op == "in") return readList(text, pos, cond.filter.values, error);
  // For cs and cd, a {..} value is kept as the literal array text.
  if ((op == "cs" || op == "cd") && pos < text.size() && text[pos] == '{') {
    return readBraces(text, pos, cond.filter.value, error);
  }
  // At the top level, eq.a,b keeps "a,b" as the value; in a tree the same text ends at the comma.
  if (!inTree) {
    cond.filter.value = text.substr(pos);
    pos = text.size();
  } else if (pos < text.size() && text[pos] == '"') {
    if (!readQuoted(text, pos, cond.filter.value)) return fail(error, "unterminated quoted value");
  } else {
    while (pos < text.size() && text[pos] != ',' && text[pos] != ')') cond.filter.value += text[pos++];
  }
  // is accepts only these four words, checked after any quotes are removed.
  if (op == "is") {
    const std::string& v = cond.filter.value;
    if (v != "null" && v != "true" && v != "false" && v != "unknown") {
      return fail(error, "is accepts null, true, false or unknown");
    }
  }
  return true;
}

bool readTree(const std::string& text, std::size_t& pos, Condition& group, int depth, RequestError& error);

// One item of a logic tree: and(...), or(...), not.and(...) or col.op.value.
bool readItem(const std::string& text, std::size_t& pos, Condition& out, int depth, RequestError& error) {
  std::size_t p = pos;
  bool negated = false;
  // not. counts as negation only before and( or or(; otherwise the text is read as a column named
  // not.
  if (text.compare(p, 4, "not.") == 0 &&
      (text.compare(p + 4, 4, "and(") == 0 || text.compare(p + 4, 3, "or(") == 0)) {
    negated = true;
    p += 4;
  }
  if (text.compare(p, 4, "and(") == 0 || text.compare(p, 3, "or(") == 0) {
    out.kind = text[p] == 'a' ? Condition::Kind::And : Condition::Kind::Or;
    out.negated = negated;
    // pos is left on the '(' that readTree expects: 3 characters past and, 2 past or.
    pos = p + (out.kind == Condition::Kind::And ? 3 : 2);
    return readTree(text, pos, out, depth + 1, error);
  }
  // Column and operator are read from pos; p moved only when a group was found.
  std::string column;
  while (pos < text.size() && text[pos] != '.' && text[pos] != ',' && text[pos] != ')') column += text[pos++];
  column = trim(column);
  if (!isPlainIdentifier(column)) return fail(error, "bad column name in logic tree");
  if (pos >= text.size() || text[pos] != '.') return fail(error, "expected an operator after " + column);
  ++pos;
  out.kind = Condition::Kind::Leaf;
  out.filter.column = column;
  return readOperation(text, pos, true, out, error);
}

bool readTree(const std::string& text, std::size_t& pos, Condition& group, int depth, RequestError& error) {
  // Each nested group adds one level, and past 16 the tree is refused, which bounds the recursion.
  if (depth > 16) return fail(error, "logic tree too deep");
  if (pos >= text.size() || text[pos] != '(') return fail(error, "expected ( to open a logic tree");
  ++pos;
  while (pos < text.size()) {
    Condition item;
    if (!readItem(text, pos, item, depth, error)) return false;
    group.children.push_back(std::move(item));
    // Text ended without the closing parenthesis.
    if (pos >= text.size()) break;
    if (text[pos] == ')') {
      ++pos;
      return !group.children.empty() || fail(error, "empty logic tree");
    }
    if (text[pos] != ',') return fail(error, "unexpected character in logic tree");
    ++pos;
  }
  return fail(error, "unterminated logic tree");
}

bool parseColumnList(const std::string& text, std::vector<std::string>& out, RequestError& error) {
  std::size_t start = 0;
  // Using <= also checks the piece after a final comma, so "a," checks an empty second name.
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = trim(text.substr(start, comma - start));
    if (item != "*" && !isPlainIdentifier(item))
      return fail(error, "bad column name in select: '" + item + "'");
    out.push_back(item);
    start = comma + 1;
  }
  return true;
}

std::optional<std::int64_t> parseCount(const std::string& v) {
  // At most 12 digits, so the largest accepted value, 999999999999, fits int64_t without strtoll
  // overflowing; signs and spaces are refused.
  if (v.empty() || v.size() > 12) return std::nullopt;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return std::strtoll(v.c_str(), nullptr, 10);
}

}  // namespace

std::optional<std::string> percentDecode(const std::string& text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // A '%' needs two following characters; "a%4" ends too soon and is refused.
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = hexValue(text[i + 1]);
      const int lo = hexValue(text[i + 2]);
      // A NUL would cut the value short on its way into libpq.
      if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
      // %41 gives 4·16 + 1 = 65.
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::vector<std::pair<std::string, std::string>>> splitQuery(const std::string& query) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  while (start < query.size()) {
    auto amp = query.find('&', start);
    if (amp == std::string::npos) amp = query.size();
    const std::string part = query.substr(start, amp - start);
    start = amp + 1;
    // Empty pieces, as between the two '&' of a=1&&b=2, are skipped; a piece without '=' gets an
    // empty value.
    if (part.empty()) continue;
    const auto eq = part.find('=');
    auto key = percentDecode(part.substr(0, eq), true);
    auto value = percentDecode(eq == std::string::npos ? "" : part.substr(eq + 1), true);
    // Values go on as JSON and SQL text: only valid UTF-8 is a value.
    if (!key || !value || !g_utf8_validate(key->data(), static_cast<gssize>(key->size()), nullptr) ||
        !g_utf8_validate(value->data(), static_cast<gssize>(value->size()), nullptr)) {
      return std::nullopt;
    }
    out.emplace_back(std::move(*key), std::move(*value));
  }
  return out;
}

std::optional<SelectList> parseSelect(const std::string& text, RequestError& error) {
  SelectList list;
  std::size_t pos = 0;
  // Each comma-separated piece is a column, or a name followed by ( ... ) for an embed:
  // "id,author(name,*)" gives column id and embed author with name and *.
  while (pos <= text.size()) {
    std::size_t end = pos;
    while (end < text.size() && text[end] != ',' && text[end] != '(') ++end;
    const std::string name = trim(text.substr(pos, end - pos));
    if (end < text.size() && text[end] == '(') {
      const auto close = text.find(')', end);
      if (close == std::string::npos) return fail(error, "unterminated embedded select"), std::nullopt;
      if (!isPlainIdentifier(name)) return fail(error, "bad embedded resource name"), std::nullopt;
      const std::string inner = text.substr(end + 1, close - end - 1);
      // A '(' inside the embed would open a deeper level, which is refused.
      if (inner.find('(') != std::string::npos) {
        return fail(error, "only one level of embedding is served"), std::nullopt;
      }
      Embed embed{name, {}};
      if (!parseColumnList(inner, embed.columns, error)) return std::nullopt;
      list.embeds.push_back(std::move(embed));
      pos = close + 1;
      if (pos < text.size() && text[pos] != ',') return fail(error, "expected , after )"), std::nullopt;
      // Steps over the comma; at the end of text this moves pos past size and ends the loop.
      ++pos;
      continue;
    }
    if (name != "*" && !isPlainIdentifier(name)) {
      return fail(error, "bad column name in select: '" + name + "'"), std::nullopt;
    }
    list.columns.push_back(name);
    pos = end + 1;
  }
  return list;
}

std::optional<Condition> parseLogic(const std::string& op, const std::string& text, RequestError& error) {
  Condition group;
  std::string kind = op;
  // The key carries the outer group: not.or=(a.eq.1,b.eq.2) gives a negated Or with two leaves.
  if (kind.rfind("not.", 0) == 0) {
    group.negated = true;
    kind = kind.substr(4);
  }
  group.kind = kind == "and" ? Condition::Kind::And : Condition::Kind::Or;
  std::size_t pos = 0;
  if (!readTree(text, pos, group, 0, error)) return std::nullopt;
  // readTree stops at the group's closing ')', so anything after it is an error.
  if (pos != text.size()) return fail(error, "trailing text after logic tree"), std::nullopt;
  return group;
}

std::optional<std::vector<OrderTerm>> parseOrder(const std::string& text, RequestError& error) {
  std::vector<OrderTerm> terms;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = trim(text.substr(start, comma - start));
    start = comma + 1;
    OrderTerm term;
    std::size_t p = 0;
    std::vector<std::string> parts;
    // Splits the term at dots: "name.desc.nullslast" gives column name, descending, nulls last.
    // Later modifiers override earlier ones, so a.asc.desc sorts descending.
    while (p <= item.size()) {
      auto dot = item.find('.', p);
      if (dot == std::string::npos) dot = item.size();
      parts.push_back(item.substr(p, dot - p));
      p = dot + 1;
    }
    if (parts.empty() || !isPlainIdentifier(parts[0]) || parts.size() > 3) {
      return fail(error, "bad order term '" + item + "'"), std::nullopt;
    }
    term.column = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i) {
      if (parts[i] == "asc") {
        term.descending = false;
      } else if (parts[i] == "desc") {
        term.descending = true;
      } else if (parts[i] == "nullsfirst") {
        term.nullsFirst = true;
      } else if (parts[i] == "nullslast") {
        term.nullsFirst = false;
      } else {
        return fail(error, "bad order term '" + item + "'"), std::nullopt;
      }
    }
    terms.push_back(std::move(term));
  }
  return terms;
}

std::optional<QueryParams> parseQuery(const std::vector<std::pair<std::string, std::string>>& params,
                                      RequestError& error) {
  QueryParams q;
  for (const auto& [key, value] : params) {
    // A repeated select replaces the earlier one, and limit and offset keep their last value,
    // while order terms and conditions accumulate.
    if (key == "select") {
      auto s = parseSelect(value, error);
      if (!s) return std::nullopt;
      q.select = std::move(*s);
      q.selectGiven = true;
    } else if (key == "order") {
      auto o = parseOrder(value, error);
      if (!o) return std::nullopt;
      q.order.insert(q.order.end(), o->begin(), o->end());
    } else if (key == "limit" || key == "offset") {
      const auto n = parseCount(value);
      if (!n) return fail(error, key + " must be a non-negative integer"), std::nullopt;
      (key == "limit" ? q.limit : q.offset) = *n;
    } else if (key == "on_conflict") {
      if (!parseColumnList(value, q.onConflict, error)) return std::nullopt;
      for (const auto& c : q.onConflict) {
        if (c == "*") return fail(error, "on_conflict takes column names"), std::nullopt;
      }
    } else if (key == "columns") {
      // Every upserted row is written whole, so a column list changes nothing.
    } else if (key == "or" || key == "and" || key == "not.or" || key == "not.and") {
      auto c = parseLogic(key, value, error);
      if (!c) return std::nullopt;
      q.conditions.push_back(std::move(*c));
    } else {
      // Any other key is a column filter: age=gte.18 becomes a Leaf on age with op gte and value
      // "18".
      if (!isPlainIdentifier(key))
        return fail(error, "unknown parameter or bad column '" + key + "'"), std::nullopt;
      Condition c;
      c.filter.column = key;
      std::size_t pos = 0;
      if (!readOperation(value, pos, false, c, error)) return std::nullopt;
      // Top-level values run to the end of the text, but in.(..) and cs/cd {..} stop at their
      // close, so in.(1,2)x is refused here.
      if (pos != value.size()) return fail(error, "trailing text after the value of " + key), std::nullopt;
      q.conditions.push_back(std::move(c));
    }
  }
  return q;
}

}  // namespace tamlo::server
