// Reads the message tables (messages_<code>.tsv) and writes the C++ message
// catalogue. Any mismatch between a language and the English master fails
// with file:line messages, so a broken table never reaches the build.
//
// Usage: tamlo_l10n_gen <table dir> <output dir>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Language {
  const char* code;
  const char* className;
  const char* name;
  std::vector<std::string> forms;  // plural categories its plural messages give
};

const std::vector<Language>& languages() {
  static const std::vector<Language> kLanguages = {
      {"de", "AppLocalizationsDe", "German", {"one", "other"}},
      {"el", "AppLocalizationsEl", "Greek", {"one", "other"}},
      {"en", "AppLocalizationsEn", "English", {"one", "other"}},
      {"es", "AppLocalizationsEs", "Spanish", {"one", "other"}},
      {"fr", "AppLocalizationsFr", "French", {"one", "other"}},
      {"hr", "AppLocalizationsHr", "Croatian", {"one", "few", "other"}},
      {"hu", "AppLocalizationsHu", "Hungarian", {"one", "other"}},
      {"it", "AppLocalizationsIt", "Italian", {"one", "other"}},
      {"pl", "AppLocalizationsPl", "Polish", {"one", "few", "many", "other"}},
  };
  return kLanguages;
}

// Optional in every language: the text for exactly 1, where the one category
// also holds other counts (Croatian 21, 31, ...).
const std::string kExactOne = "=1";

struct Param {
  std::string name;
  bool isInt = false;
  // A count that only picks the plural form ("day" / "days" after a number
  // the screen shows apart): no form writes it.
  bool shown = true;
};

struct Message {
  std::string key;
  std::string kind;  // plain | placeholders | plural
  std::vector<Param> params;
  int line = 0;
};

// One language's texts: key -> form ("" for non-plural) -> text.
struct Table {
  std::map<std::string, std::map<std::string, std::string>> texts;
  std::map<std::string, int> lines;  // "key#form" -> line
};

class Errors {
 public:
  void add(const std::string& file, int line, const std::string& what) {
    std::ostringstream s;
    s << file;
    if (line > 0) s << ":" << line;
    s << ": error: " << what;
    list_.push_back(s.str());
  }
  bool empty() const { return list_.empty(); }
  void print() const {
    const size_t kShown = 60;
    for (size_t i = 0; i < list_.size() && i < kShown; ++i) std::cerr << list_[i] << "\n";
    if (list_.size() > kShown) std::cerr << "... and " << (list_.size() - kShown) << " more errors\n";
  }

 private:
  std::vector<std::string> list_;
};

bool validUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t extra = 0;
    if (c < 0x80) {
      extra = 0;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
    } else {
      return false;
    }
    if (s.size() - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

bool isIdentifier(const std::string& s) {
  if (s.empty() || !(s[0] >= 'a' && s[0] <= 'z')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    out.push_back(s.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    if (pos == std::string::npos) return out;
    start = pos + 1;
  }
}

// Resolves \n, \t and \\; any other backslash sequence is a mistake in the table.
bool unescape(const std::string& in, std::string& out, std::string& problem) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\') {
      out += in[i];
      continue;
    }
    if (i + 1 >= in.size()) {
      problem = "text ends with a lone backslash (write \\\\ for a backslash)";
      return false;
    }
    char n = in[++i];
    if (n == 'n') {
      out += '\n';
    } else if (n == 't') {
      out += '\t';
    } else if (n == '\\') {
      out += '\\';
    } else {
      problem =
          std::string("unknown escape \\") + n + " (only \\n, \\t and \\\\ exist; write quotes as they are)";
      return false;
    }
  }
  return true;
}

// The placeholders of a text, in order of appearance; "{" not followed by an
// identifier and "}" is literal text.
std::vector<std::string> placeholders(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while ((pos = text.find('{', pos)) != std::string::npos) {
    size_t end = text.find('}', pos + 1);
    if (end == std::string::npos) break;
    std::string name = text.substr(pos + 1, end - pos - 1);
    if (isIdentifier(name)) {
      out.push_back(name);
      pos = end + 1;
    } else {
      pos += 1;
    }
  }
  return out;
}

bool readLines(const fs::path& path, std::vector<std::string>& lines, Errors& errors) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    errors.add(path.string(), 0, "cannot read the file");
    return false;
  }
  std::stringstream buf;
  buf << in.rdbuf();
  std::string all = buf.str();
  if (all.size() >= 3 && all.compare(0, 3, "\xEF\xBB\xBF") == 0) all.erase(0, 3);
  lines = split(all, '\n');
  for (auto& l : lines) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
  }
  return true;
}

bool skippable(const std::string& line) {
  if (line.empty() || line[0] == '#') return true;
  return line.find_first_not_of(" \t") == std::string::npos;
}

// Splits "key#form" into key and form ("" when there is no form).
bool splitKey(const std::string& field, std::string& key, std::string& form) {
  size_t hash = field.find('#');
  key = field.substr(0, hash);
  form = hash == std::string::npos ? "" : field.substr(hash + 1);
  return isIdentifier(key) && (hash == std::string::npos || !form.empty());
}

bool parseParams(const std::string& field, std::vector<Param>& params, std::string& problem) {
  params.clear();
  if (field == "-") return true;
  for (const auto& part : split(field, ',')) {
    auto nt = split(part, ':');
    if (nt.size() != 2 || !isIdentifier(nt[0]) || (nt[1] != "text" && nt[1] != "int" && nt[1] != "count")) {
      problem = "parameter '" + part + "' is not name:text, name:int or name:count";
      return false;
    }
    for (const auto& p : params) {
      if (p.name == nt[0]) {
        problem = "parameter '" + nt[0] + "' appears twice";
        return false;
      }
    }
    params.push_back({nt[0], nt[1] != "text", nt[1] != "count"});
  }
  return true;
}

std::string joinParams(const std::vector<Param>& params) {
  std::string s;
  for (const auto& p : params)
    s += (s.empty() ? "" : ",") + p.name + (!p.shown ? ":count" : p.isInt ? ":int" : ":text");
  return s.empty() ? "-" : s;
}

void addText(Table& table, const std::string& file, int line, const std::string& key, const std::string& form,
             const std::string& raw, Errors& errors) {
  std::string text, problem;
  if (!validUtf8(raw)) {
    errors.add(file, line, "text of '" + key + "' is not valid UTF-8");
    return;
  }
  if (!unescape(raw, text, problem)) {
    errors.add(file, line, "text of '" + key + "': " + problem);
    return;
  }
  std::string full = form.empty() ? key : key + "#" + form;
  if (table.lines.count(full)) {
    errors.add(file, line,
               "'" + full + "' is defined twice (first on line " + std::to_string(table.lines[full]) + ")");
    return;
  }
  table.lines[full] = line;
  table.texts[key][form] = text;
}

void readMaster(const fs::path& path, std::vector<Message>& messages, Table& table, Errors& errors) {
  std::vector<std::string> lines;
  if (!readLines(path, lines, errors)) return;
  const std::string file = path.filename().string();
  std::map<std::string, size_t> index;
  for (size_t i = 0; i < lines.size(); ++i) {
    const int ln = static_cast<int>(i + 1);
    if (skippable(lines[i])) continue;
    auto f = split(lines[i], '\t');
    if (f.size() != 4) {
      errors.add(
          file, ln,
          "expected 4 tab-separated fields (key, kind, params, text), found " + std::to_string(f.size()));
      continue;
    }
    std::string key, form, problem;
    if (!splitKey(f[0], key, form)) {
      errors.add(file, ln, "'" + f[0] + "' is not a valid key (lowerCamelCase, optional #form)");
      continue;
    }
    const std::string& kind = f[1];
    if (key == "localeName") {
      errors.add(file, ln, "'localeName' is taken by the catalogue itself; choose another key");
      continue;
    }
    if (kind != "plain" && kind != "placeholders" && kind != "plural") {
      errors.add(file, ln, "kind '" + kind + "' is not plain, placeholders or plural");
      continue;
    }
    std::vector<Param> params;
    if (!parseParams(f[2], params, problem)) {
      errors.add(file, ln, problem);
      continue;
    }
    if ((kind == "plain") != params.empty()) {
      errors.add(file, ln,
                 kind == "plain" ? "a plain message takes no parameters (write -)"
                                 : "a " + kind + " message needs parameters");
      continue;
    }
    if ((kind == "plural") != !form.empty()) {
      errors.add(file, ln,
                 kind == "plural" ? "a plural message line needs #one, #other, ... after the key"
                                  : "only plural messages carry #form after the key");
      continue;
    }
    if (kind == "plural" && params.back().isInt == false) {
      errors.add(file, ln, "the last parameter of a plural message is its count and must be int");
      continue;
    }
    auto it = index.find(key);
    if (it == index.end()) {
      index[key] = messages.size();
      messages.push_back({key, kind, params, ln});
    } else {
      const Message& m = messages[it->second];
      if (m.kind != kind || joinParams(m.params) != joinParams(params)) {
        errors.add(file, ln,
                   "the forms of '" + key + "' disagree on kind or parameters (see line " +
                       std::to_string(m.line) + ")");
        continue;
      }
      if (kind != "plural") {
        errors.add(file, ln, "'" + key + "' is defined twice (first on line " + std::to_string(m.line) + ")");
        continue;
      }
    }
    addText(table, file, ln, key, form, f[3], errors);
  }
}

void readTranslation(const fs::path& path, Table& table, Errors& errors) {
  std::vector<std::string> lines;
  if (!readLines(path, lines, errors)) return;
  const std::string file = path.filename().string();
  for (size_t i = 0; i < lines.size(); ++i) {
    const int ln = static_cast<int>(i + 1);
    if (skippable(lines[i])) continue;
    auto f = split(lines[i], '\t');
    if (f.size() != 2) {
      errors.add(file, ln, "expected 2 tab-separated fields (key, text), found " + std::to_string(f.size()));
      continue;
    }
    std::string key, form;
    if (!splitKey(f[0], key, form)) {
      errors.add(file, ln, "'" + f[0] + "' is not a valid key (lowerCamelCase, optional #form)");
      continue;
    }
    addText(table, file, ln, key, form, f[1], errors);
  }
}

// The parity of one language's texts with the master: same keys, right forms,
// every placeholder used, none invented, in parameter order.
void checkParity(const Language& lang, const std::vector<Message>& messages, const Table& table,
                 const std::string& file, Errors& errors) {
  std::set<std::string> known;
  for (const auto& m : messages) {
    known.insert(m.key);
    auto it = table.texts.find(m.key);
    if (it == table.texts.end()) {
      errors.add(file, 0, "message '" + m.key + "' is missing");
      continue;
    }
    const auto& forms = it->second;
    auto lineOf = [&](const std::string& form) {
      auto l = table.lines.find(form.empty() ? m.key : m.key + "#" + form);
      return l == table.lines.end() ? 0 : l->second;
    };
    if (m.kind == "plural") {
      for (const auto& need : lang.forms) {
        if (!forms.count(need))
          errors.add(file, 0, "plural message '" + m.key + "' lacks its #" + need + " form");
      }
      for (const auto& [form, text] : forms) {
        bool allowed =
            form == kExactOne || std::find(lang.forms.begin(), lang.forms.end(), form) != lang.forms.end();
        if (!allowed) {
          std::string list;
          for (const auto& f : lang.forms) list += " #" + f;
          errors.add(file, lineOf(form),
                     "'" + m.key + "#" + form + "': " + lang.name + " has the forms" + list + " (and #=1)");
        }
      }
    } else if (forms.size() != 1 || !forms.count("")) {
      errors.add(file, lineOf(forms.begin()->first),
                 "'" + m.key + "' is not a plural message; write it without #form");
      continue;
    }
    for (const auto& [form, text] : forms) {
      const int ln = lineOf(form);
      const std::string what = "'" + (form.empty() ? m.key : m.key + "#" + form) + "'";
      if (text.find_first_not_of(" \t\n") == std::string::npos) {
        errors.add(file, ln, what + " has an empty text");
        continue;
      }
      std::vector<std::string> used = placeholders(text);
      std::vector<std::string> expected;
      for (const auto& p : m.params) {
        if (!p.shown) continue;
        // The count may be left out where the form's wording implies it ("1 attachment", "Daily").
        bool optional = m.kind == "plural" && &p == &m.params.back() && (form == "one" || form == kExactOne);
        if (optional && std::find(used.begin(), used.end(), p.name) == used.end()) continue;
        expected.push_back(p.name);
      }
      for (const auto& u : used) {
        bool isParam =
            std::any_of(m.params.begin(), m.params.end(), [&](const Param& p) { return p.name == u; });
        if (!isParam)
          errors.add(file, ln, what + " uses {" + u + "}, which is not a parameter of the message");
      }
      std::vector<std::string> firstUse;
      for (const auto& u : used) {
        if (std::find(firstUse.begin(), firstUse.end(), u) == firstUse.end()) firstUse.push_back(u);
      }
      if (firstUse != expected) {
        std::string want, got;
        for (const auto& e : expected) want += "{" + e + "}";
        for (const auto& u : used) got += "{" + u + "}";
        errors.add(file, ln,
                   what + " must use the placeholders " + (want.empty() ? "(none)" : want) +
                       " in this order, each once; it has " + (got.empty() ? "(none)" : got));
      } else if (used.size() != firstUse.size()) {
        errors.add(file, ln, what + " uses a placeholder more than once");
      }
    }
  }
  for (const auto& [key, forms] : table.texts) {
    if (!known.count(key)) {
      auto l = table.lines.find(forms.begin()->first.empty() ? key : key + "#" + forms.begin()->first);
      errors.add(file, l == table.lines.end() ? 0 : l->second,
                 "'" + key + "' is not in the English master table");
    }
  }
}

// ---- output ----

std::string cppLiteral(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

// A key that is a C++ keyword gets a trailing underscore (delete -> delete_).
std::string memberName(const std::string& key) {
  static const std::set<std::string> kKeywords = {
      "alignas",   "alignof",  "and",       "asm",      "auto",     "bool",      "break",     "case",
      "catch",     "char",     "class",     "concept",  "const",    "consteval", "constexpr", "constinit",
      "continue",  "co_await", "co_return", "co_yield", "decltype", "default",   "delete",    "do",
      "double",    "else",     "enum",      "explicit", "export",   "extern",    "false",     "float",
      "for",       "friend",   "goto",      "if",       "inline",   "int",       "long",      "mutable",
      "namespace", "new",      "noexcept",  "not",      "nullptr",  "operator",  "or",        "private",
      "protected", "public",   "register",  "requires", "return",   "short",     "signed",    "sizeof",
      "static",    "struct",   "switch",    "template", "this",     "throw",     "true",      "try",
      "typedef",   "typeid",   "typename",  "union",    "unsigned", "using",     "virtual",   "void",
      "volatile",  "while",    "xor"};
  return kKeywords.count(key) ? key + "_" : key;
}

std::string signature(const Message& m, const std::string& scope) {
  std::string s = "std::string " + scope + memberName(m.key) + "(";
  for (size_t i = 0; i < m.params.size(); ++i) {
    if (i) s += ", ";
    s += m.params[i].isInt ? "int64_t " : "const std::string& ";
    s += m.params[i].name;
  }
  return s + ") const";
}

// The expression that builds a text with its arguments inserted.
std::string buildExpression(const Message& m, const std::string& text) {
  std::vector<std::string> parts;
  size_t pos = 0;
  std::string literal;
  while (pos < text.size()) {
    bool replaced = false;
    if (text[pos] == '{') {
      size_t end = text.find('}', pos + 1);
      if (end != std::string::npos) {
        std::string name = text.substr(pos + 1, end - pos - 1);
        for (const auto& p : m.params) {
          if (p.name != name) continue;
          if (!literal.empty()) parts.push_back(cppLiteral(literal));
          literal.clear();
          parts.push_back(p.isInt ? "std::to_string(" + name + ")" : name);
          pos = end + 1;
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) literal += text[pos++];
  }
  if (!literal.empty()) parts.push_back(cppLiteral(literal));
  if (parts.empty()) return "std::string()";
  auto asString = [](const std::string& part) {
    return part.rfind("std::to_string", 0) == 0 ? part : "std::string(" + part + ")";
  };
  if (parts.size() == 1) return parts[0][0] == '"' ? parts[0] : asString(parts[0]);
  std::string expr = asString(parts[0]);
  for (size_t i = 1; i < parts.size(); ++i) expr += " + " + parts[i];
  return expr;
}

// Writes the file only when its content changed, so an unchanged catalogue
// does not recompile.
bool writeIfChanged(const fs::path& path, const std::string& content) {
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::stringstream buf;
      buf << in.rdbuf();
      if (buf.str() == content) return true;
    }
  }
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out);
}

const char* kBanner = "// Generated by tamlo_l10n_gen from src/appcore/l10n/messages_*.tsv. Do not edit.\n";

std::string interfaceHeader(const std::vector<Message>& messages) {
  std::ostringstream h;
  h << kBanner << "#pragma once\n\n#include <cstdint>\n#include <string>\n#include <utility>\n\n"
    << "namespace tamlo::l10n {\n\n"
    << "// The message catalogue of one language: one member per message.\n"
    << "class AppLocalizations {\n public:\n  virtual ~AppLocalizations() = default;\n"
    << "  // The language code handed to the plural rules (\"de\", \"el\", ...).\n"
    << "  const std::string& localeName() const { return localeName_; }\n\n";
  for (const auto& m : messages) h << "  virtual " << signature(m, "") << " = 0;\n";
  h << "\n protected:\n  explicit AppLocalizations(std::string localeName) : "
       "localeName_(std::move(localeName)) {}\n"
    << "\n private:\n  std::string localeName_;\n};\n\n}  // namespace tamlo::l10n\n";
  return h.str();
}

// The nine implementations, apart so that users of the interface do not parse them.
std::string languagesHeader(const std::vector<Message>& messages) {
  std::ostringstream h;
  h << kBanner << "#pragma once\n\n#include \"l10n/app_localizations_gen.h\"\n\nnamespace tamlo::l10n {\n\n";
  for (const auto& lang : languages()) {
    h << "class " << lang.className << " final : public AppLocalizations {\n public:\n  " << lang.className
      << "();\n";
    for (const auto& m : messages) h << "  " << signature(m, "") << " override;\n";
    h << "};\n\n";
  }
  h << "}  // namespace tamlo::l10n\n";
  return h.str();
}

std::string implementation(const Language& lang, const std::vector<Message>& messages, const Table& table) {
  std::ostringstream c;
  c << kBanner << "#include \"l10n/app_localizations_languages_gen.h\"\n#include \"l10n/plural.h\"\n\n"
    << "namespace tamlo::l10n {\n\n"
    << lang.className << "::" << lang.className << "() : AppLocalizations(\"" << lang.code << "\") {}\n\n";
  const std::string scope = std::string(lang.className) + "::";
  for (const auto& m : messages) {
    const auto& forms = table.texts.at(m.key);
    c << signature(m, scope) << " {\n";
    if (m.kind != "plural") {
      c << "  return " << buildExpression(m, forms.at("")) << ";\n}\n\n";
      continue;
    }
    const std::string count = m.params.back().name;
    c << "  switch (selectPluralForm(localeName(), " << count << ", {"
      << (forms.count(kExactOne) ? "true" : "false") << ", " << (forms.count("few") ? "true" : "false")
      << ", " << (forms.count("many") ? "true" : "false") << "})) {\n";
    if (forms.count(kExactOne))
      c << "    case PluralForm::exactOne:\n      return " << buildExpression(m, forms.at(kExactOne))
        << ";\n";
    c << "    case PluralForm::one:\n      return " << buildExpression(m, forms.at("one")) << ";\n";
    if (forms.count("few"))
      c << "    case PluralForm::few:\n      return " << buildExpression(m, forms.at("few")) << ";\n";
    if (forms.count("many"))
      c << "    case PluralForm::many:\n      return " << buildExpression(m, forms.at("many")) << ";\n";
    c << "    default:\n      return " << buildExpression(m, forms.at("other")) << ";\n  }\n}\n\n";
  }
  c << "}  // namespace tamlo::l10n\n";
  return c.str();
}

// The catalogue as data: keys, kinds and parameters, the by-key dispatch,
// the factory of the nine languages and the languages whose table is missing.
std::string registry(const std::vector<Message>& messages, const std::vector<std::string>& missing) {
  std::vector<const Message*> sorted;
  for (const auto& m : messages) sorted.push_back(&m);
  std::sort(sorted.begin(), sorted.end(), [](const Message* a, const Message* b) { return a->key < b->key; });
  std::ostringstream c;
  c << kBanner
    << "#include <algorithm>\n#include <memory>\n\n#include \"l10n/app_localizations_languages_gen.h\"\n"
    << "#include \"l10n/message_registry.h\"\n\nnamespace tamlo::l10n {\n\n"
    << "const std::vector<MessageInfo>& messageInfos() {\n  static const std::vector<MessageInfo> kInfos = "
       "{\n";
  for (const auto& m : messages) {
    c << "      {\"" << m.key << "\", MessageKind::" << m.kind << ", {";
    for (size_t i = 0; i < m.params.size(); ++i) {
      c << (i ? ", " : "") << "{\"" << m.params[i].name << "\", "
        << (!m.params[i].shown  ? "ParamType::count"
            : m.params[i].isInt ? "ParamType::integer"
                                : "ParamType::text")
        << "}";
    }
    c << "}},\n";
  }
  c << "  };\n  return kInfos;\n}\n\n"
    << "namespace detail {\n\n"
    << "const std::vector<std::string_view>& sortedMessageKeys() {\n  static const "
       "std::vector<std::string_view> kKeys = {\n";
  for (const auto* m : sorted) c << "      \"" << m->key << "\",\n";
  c << "  };\n  return kKeys;\n}\n\n"
    << "std::string callMessage(size_t sortedIndex, const AppLocalizations& l, const "
       "std::vector<MessageArg>& a) {\n"
    << "  switch (sortedIndex) {\n";
  for (size_t i = 0; i < sorted.size(); ++i) {
    const Message& m = *sorted[i];
    c << "    case " << i << ":\n      return l." << memberName(m.key) << "(";
    for (size_t p = 0; p < m.params.size(); ++p) {
      c << (p ? ", " : "") << (m.params[p].isInt ? "std::get<int64_t>(a[" : "std::get<std::string>(a[") << p
        << "])";
    }
    c << ");\n";
  }
  c << "    default:\n      return std::string();\n  }\n}\n\n"
    << "std::unique_ptr<AppLocalizations> createForCode(std::string_view code) {\n";
  for (const auto& lang : languages()) {
    c << "  if (code == \"" << lang.code << "\") return std::make_unique<" << lang.className << ">();\n";
  }
  c << "  return nullptr;\n}\n\n}  // namespace detail\n\n"
    << "const std::vector<std::string>& missingLanguageTables() {\n  static const std::vector<std::string> "
       "kMissing = {";
  for (size_t i = 0; i < missing.size(); ++i) c << (i ? ", " : "") << "\"" << missing[i] << "\"";
  c << "};\n  return kMissing;\n}\n\n}  // namespace tamlo::l10n\n";
  return c.str();
}

}  // namespace

namespace {
int run(int argc, char** argv);
}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "tamlo_l10n_gen: " << e.what() << "\n";
    return 1;
  }
}

namespace {

int run(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: tamlo_l10n_gen <table dir> <output dir>\n";
    return 2;
  }
  const fs::path tableDir = argv[1];
  const fs::path outDir = argv[2];
  Errors errors;
  std::vector<Message> messages;
  std::map<std::string, Table> tables;
  std::vector<std::string> missing;
  readMaster(tableDir / "messages_en.tsv", messages, tables["en"], errors);
  if (messages.empty() && errors.empty())
    errors.add("messages_en.tsv", 0, "the master table holds no messages");
  if (errors.empty()) checkParity(languages()[2], messages, tables["en"], "messages_en.tsv", errors);
  for (const auto& lang : languages()) {
    const std::string code = lang.code;
    if (code == "en") continue;
    const fs::path path = tableDir / ("messages_" + code + ".tsv");
    if (!fs::exists(path)) {
      missing.push_back(code);
      continue;
    }
    readTranslation(path, tables[code], errors);
    if (errors.empty()) checkParity(lang, messages, tables[code], path.filename().string(), errors);
  }
  if (!errors.empty()) {
    errors.print();
    std::cerr << "tamlo_l10n_gen: the message tables do not match; nothing was generated\n";
    return 1;
  }
  for (const auto& code : missing) {
    // Until its table exists a language shows the English texts; the tests report it as missing.
    std::cerr << "tamlo_l10n_gen: warning: messages_" << code
              << ".tsv is missing; it uses the English texts\n";
    tables[code] = tables["en"];
  }
  bool ok = writeIfChanged(outDir / "l10n" / "app_localizations_gen.h", interfaceHeader(messages)) &&
            writeIfChanged(outDir / "l10n" / "app_localizations_languages_gen.h", languagesHeader(messages));
  for (const auto& lang : languages()) {
    ok = ok && writeIfChanged(outDir / "l10n" / ("app_localizations_" + std::string(lang.code) + "_gen.cc"),
                              implementation(lang, messages, tables[lang.code]));
  }
  ok = ok && writeIfChanged(outDir / "l10n" / "message_registry_gen.cc", registry(messages, missing));
  if (!ok) {
    std::cerr << "tamlo_l10n_gen: cannot write into " << outDir << "\n";
    return 1;
  }
  // The stamp always changes, so the build knows the generator ran.
  std::ofstream(outDir / "l10n" / "gen.stamp", std::ios::trunc) << messages.size() << "\n";
  return 0;
}

}  // namespace
