// Every text a screen shows comes from the catalogue: the screens' code never
// hands a written-out word to a label, button, tooltip, title, dialog, snack
// bar or notification. The scan reads the widget sources as text.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tamlo {
namespace {

namespace fs = std::filesystem;

// Words that are no language: addresses and the logo's lettering.
const std::set<std::string>& allowedLiterals() {
  static const std::set<std::string> kAllowed = {"https://", "http://", "mailto:", "tamlo"};
  return kAllowed;
}

// The ad diagnostics page is read by support staff, in English for everyone.
const std::set<std::string>& allowedFiles() {
  static const std::set<std::string> kAllowed = {"account_page/ad_diagnostics_page.cc"};
  return kAllowed;
}

// Calls whose whole argument list is text or names for the toolkit.
const std::vector<std::string>& textSetters() {
  static const std::vector<std::string> kSetters = {"set_label(",
                                                    "set_text(",
                                                    "set_title(",
                                                    "set_subtitle(",
                                                    "set_tooltip_text(",
                                                    "set_tooltip_markup(",
                                                    "set_placeholder_text(",
                                                    "set_markup(",
                                                    "append_text(",
                                                    "make_managed<Gtk::Label>(",
                                                    "make_managed<Gtk::Button>(",
                                                    "make_managed<Gtk::CheckButton>(",
                                                    "make_managed<Gtk::ToggleButton>(",
                                                    "make_managed<Gtk::MenuItem>(",
                                                    "make_managed<Gtk::LinkButton>(",
                                                    "LocalNotification{",
                                                    "LocalNotification n{",
                                                    "showConfirmDialog("};
  return kSetters;
}

// The app's own helpers: their first argument is the text shown.
const std::vector<std::string>& textHelpers() {
  static const std::vector<std::string> kHelpers = {
      "makeLabel(", "textBlock(", "caption(",   "makeSectionHeader(", "textButton(",
      "snack(",     "say(",       "showError(", "showInfoSnack("};
  return kHelpers;
}

// Fields of the snack bar, dialog and tile descriptions.
const std::vector<std::string>& textFields() {
  static const std::vector<std::string> kFields = {
      ".text =", ".title =", ".message =", ".body =", ".subtitle =", ".confirmLabel =", ".cancelLabel =",
      // A file chooser's title and filter name, asked for in JSON.
      "{\"title\",", "{\"name\","};
  return kFields;
}

// Descriptions of a tile, a dialog's view or its buttons, built in braces:
// besides texts they hold widget and icon names, which read as identifiers.
const std::vector<std::string>& textStructs() {
  static const std::vector<std::string> kStructs = {"TileSpec", "View", "labels("};
  return kStructs;
}

// "tamlo-export-open", "document-save-symbolic", "file_name": a name, no text.
bool looksLikeName(const std::string& literal) {
  return !literal.empty() && std::all_of(literal.begin(), literal.end(), [](char c) {
    return g_ascii_islower(c) || g_ascii_isdigit(c) || c == '-' || c == '_' || c == '.' || c == ':' ||
           c == '/';
  });
}

bool isScreenSource(const std::string& rel) {
  if (!rel.ends_with(".cc")) return false;
  if (rel.starts_with("notifications/") || rel.starts_with("bridge/") || rel == "app/app_entry.cc")
    return true;
  if (rel.starts_with("widgets/")) return !rel.starts_with("widgets/rules/");
  for (const char* suffix :
       {"_page.cc", "_pane.cc", "_widget.cc", "_dialog.cc", "_sheet.cc", "_screen.cc", "_gtk.cc"})
    if (rel.ends_with(suffix)) return true;
  return false;
}

// The source without comments; string literals kept as written.
std::string withoutComments(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '"' || s[i] == '\'') {
      const char quote = s[i];
      size_t j = i + 1;
      while (j < s.size() && s[j] != quote) j += s[j] == '\\' ? 2 : 1;
      out.append(s.substr(i, j - i + 1));
      i = j;
    } else if (s.substr(i, 2) == "//") {
      while (i < s.size() && s[i] != '\n') ++i;
      out += '\n';
    } else if (s.substr(i, 2) == "/*") {
      size_t end = s.find("*/", i + 2);
      if (end == std::string_view::npos) end = s.size();
      // Lines kept, so findings name the right line.
      for (size_t j = i; j < end; ++j)
        if (s[j] == '\n') out += '\n';
      i = end + 1;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Index past the literal that starts at i.
size_t pastLiteral(std::string_view s, size_t i) {
  size_t j = i + 1;
  while (j < s.size() && s[j] != '"') j += s[j] == '\\' ? 2 : 1;
  return j + 1;
}

// From `from` to the bracket that closes the one before it (exclusive).
std::string_view untilClose(std::string_view s, size_t from) {
  int depth = 1;
  size_t i = from;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      i = pastLiteral(s, i);
      continue;
    }
    if (c == '(' || c == '[' || c == '{') ++depth;
    if ((c == ')' || c == ']' || c == '}') && --depth == 0) break;
    ++i;
  }
  return s.substr(from, i - from);
}

// The expression of an assignment, up to the `;` or `,` that ends it.
std::string_view untilEndOfValue(std::string_view s, size_t from) {
  int depth = 0;
  size_t i = from;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      i = pastLiteral(s, i);
      continue;
    }
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') {
      if (depth == 0) break;
      --depth;
    }
    if ((c == ';' || c == ',') && depth == 0) break;
    ++i;
  }
  return s.substr(from, i - from);
}

// A literal that is compared with (level == "aal1") is no text shown.
bool compared(std::string_view expr, size_t start, size_t end) {
  auto isComparison = [&](size_t at) { return expr.substr(at, 2) == "==" || expr.substr(at, 2) == "!="; };
  const size_t after = expr.find_first_not_of(' ', end);
  if (after != std::string_view::npos && isComparison(after)) return true;
  if (start == 0) return false;
  const size_t before = expr.find_last_not_of(' ', start - 1);
  return before != std::string_view::npos && before >= 1 && isComparison(before - 1);
}

// What a call nested in the expression makes of its literals is its own
// business (a catalogue call, a name), and a subscript is a key: only the
// expression's own literals count.
std::vector<std::string> ownLiterals(std::string_view expr) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < expr.size()) {
    const char c = expr[i];
    if (c == '"') {
      const size_t end = pastLiteral(expr, i);
      if (!compared(expr, i, end)) out.emplace_back(expr.substr(i + 1, end - i - 2));
      i = end;
    } else if (c == '[' || (c == '(' && i > 0 &&
                            (g_ascii_isalnum(expr[i - 1]) || expr[i - 1] == '_' || expr[i - 1] == '>'))) {
      i += untilClose(expr, i + 1).size() + 2;
    } else {
      ++i;
    }
  }
  return out;
}

// A literal reads as words when a letter is left after escapes, markup tags
// and entities are taken out.
bool readsAsWords(const std::string& literal) {
  if (allowedLiterals().contains(literal)) return false;
  std::string text;
  bool inTag = false;
  for (size_t i = 0; i < literal.size(); ++i) {
    const char c = literal[i];
    if (c == '\\' && i + 1 < literal.size()) {
      const char e = literal[i + 1];
      i += e == 'x' ? 3 : e == 'u' ? 5 : e == 'U' ? 9 : 1;
      continue;
    }
    if (c == '<') inTag = true;
    if (!inTag) text += c;
    if (c == '>') inTag = false;
  }
  if (literal.starts_with("<") && literal.find('>') == std::string::npos) return false;
  for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
    if (*p == '&') {
      while (*p && *p != ';') ++p;
      if (!*p) break;
      continue;
    }
    if (g_unichar_isalpha(g_utf8_get_char_validated(p, -1))) return true;
  }
  return false;
}

struct Finding {
  size_t offset;
  std::string literal;
};

std::vector<Finding> literalTexts(std::string_view source) {
  const std::string code = withoutComments(source);
  const std::string_view s = code;
  std::vector<Finding> found;
  auto scan = [&](size_t at, std::string_view expr) {
    const std::vector<std::string> literals = ownLiterals(expr);
    // Quotation marks differ between languages too; markup's own quotes do not count.
    const bool markup = std::any_of(literals.begin(), literals.end(),
                                    [](const std::string& l) { return l.find('<') != l.npos; });
    for (const std::string& literal : literals)
      if (readsAsWords(literal) || (!markup && literal.find("\\\"") != std::string::npos))
        found.push_back({at, literal});
  };
  for (const std::string& setter : textSetters())
    for (size_t at = s.find(setter); at != std::string_view::npos; at = s.find(setter, at + 1)) {
      const std::string_view args = untilClose(s, at + setter.size());
      // LocalNotification{id, title, body, ...}: every field is checked.
      for (size_t i = 0; i <= args.size();) {
        const std::string_view one = untilEndOfValue(args, i);
        scan(at, one);
        i += one.size() + 1;
      }
    }
  for (const std::string& helper : textHelpers())
    for (size_t at = s.find(helper); at != std::string_view::npos; at = s.find(helper, at + 1)) {
      // Another name ending so, or a method of that name on some object.
      if (at > 0 && (g_ascii_isalnum(s[at - 1]) || s[at - 1] == '_' || s[at - 1] == '.')) continue;
      scan(at, untilEndOfValue(s, at + helper.size()));
    }
  for (const std::string& field : textFields())
    for (size_t at = s.find(field); at != std::string_view::npos; at = s.find(field, at + 1))
      scan(at, untilEndOfValue(s, at + field.size()));
  for (const std::string& type : textStructs())
    for (size_t at = s.find(type); at != std::string_view::npos; at = s.find(type, at + 1)) {
      if (at > 0 && (g_ascii_isalnum(s[at - 1]) || s[at - 1] == '_')) continue;
      // `View{...}`, `TileSpec tile{...}`, `labels(...)`: the bracket within the declaration.
      size_t open = at + type.size();
      if (type.back() != '(') {
        while (open < s.size() && (g_ascii_isalnum(s[open]) || s[open] == '_' || s[open] == ' ')) ++open;
        if (open >= s.size() || s[open] != '{') continue;
        ++open;
      }
      const std::string_view fields = untilClose(s, open);
      for (size_t i = 0; i <= fields.size();) {
        const std::string_view one = untilEndOfValue(fields, i);
        for (const std::string& literal : ownLiterals(one))
          if (!looksLikeName(literal) && readsAsWords(literal)) found.push_back({at, literal});
        i += one.size() + 1;
      }
    }
  return found;
}

int lineOf(std::string_view source, size_t offset) {
  int line = 1;
  for (size_t i = 0; i < offset && i < source.size(); ++i) line += source[i] == '\n';
  return line;
}

TEST(ScreenLiterals, TheScanSeesTheFaultsItIsFor) {
  struct Case {
    const char* code;
    size_t findings;
  };
  const Case cases[] = {
      {R"(label->set_text("Fertig");)", 1},
      {R"(auto* b = Gtk::make_managed<Gtk::Button>("Close");)", 1},
      {R"(w->set_title("velkanstrom tamlo: start-up failed");)", 1},
      {R"(bar.text = message.empty() ? texts().refused() : "Error: " + message;)", 1},
      {R"(args.message = "\"" + name + "\" \u00B7 " + duration;)", 2},
      {R"(makeLabel("Sekunden", PaletteRole::textBody, 13);)", 1},
      {R"(LocalNotification n{id, "Timer", body, std::nullopt, channel};)", 1},
      {R"(head->set_tooltip_text("Ανοιγμα");)", 1},
      // Catalogue texts, names, icons, markup and signs are no finding.
      {R"(label->set_text(t.done());)", 0},
      {R"(b->set_name("tamlo-export-open"); b->set_image_from_icon_name("document-open-symbolic");)", 0},
      {R"(n->set_markup("<b>" + std::to_string(count) + "</b>");)", 0},
      {R"(textButton(t.mailShowImages(), "tamlo-mail-show", [] {});)", 0},
      {R"(x->set_text("\u26A0 " + t.warning());)", 0},
      {R"(l->set_text(t.say("inside a catalogue call"));)", 0},
      {R"(// label->set_text("only a comment");)", 0},
      {R"(link->set_text("https://");)", 0},
      {R"(json filter = {{"name", "Images"}, {"patterns", {"*.png"}}};)", 1},
      {R"(return View{t.title(), "dialog-error-symbolic", role, body, labels("Fertig")};)", 1},
      {R"(TileSpec tile{"tamlo-account-undo", "edit-undo-symbolic", t.undo(), std::to_string(n) + " Sekunden"};)",
       1},
      {R"(TileSpec tile{"tamlo-account-undo", "edit-undo-symbolic", t.undo(), t.seconds(n)};)", 0},
      {R"(bar.text = level == "aal1" ? t.a() : t.b();)", 0},
      {R"(state.body = doc["ops"];)", 0},
  };
  for (const auto& c : cases) {
    const auto found = literalTexts(c.code);
    EXPECT_EQ(found.size(), c.findings) << c.code << (found.empty() ? "" : " → \"" + found[0].literal + "\"");
  }
  // One added literal among the found ones is told, with its line.
  EXPECT_EQ(literalTexts(R"(
a->set_text(t.ok());
b->set_label("Learn more");
)")
                .at(0)
                .literal,
            "Learn more");
  EXPECT_EQ(lineOf("a\nb\nc", 4), 3);
}

TEST(ScreenLiterals, ScreensTakeEveryTextFromTheCatalogue) {
  const char* dir = std::getenv("TAMLO_SOURCE_DIR");
  ASSERT_NE(dir, nullptr) << "TAMLO_SOURCE_DIR must point at the repository";
  const fs::path root = fs::path(dir) / "src/appcore";
  ASSERT_TRUE(fs::is_directory(root)) << root;
  size_t scanned = 0;
  std::ostringstream report;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(entry.path(), root).generic_string();
    if (!entry.is_regular_file() || !isScreenSource(rel) || allowedFiles().contains(rel)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ++scanned;
    const std::string code = withoutComments(source);
    for (const Finding& f : literalTexts(source))
      report << "\n  " << rel << ":" << lineOf(code, f.offset) << ": \"" << f.literal << "\"";
  }
  EXPECT_GT(scanned, 50u) << "the screens' sources were not found under " << root;
  EXPECT_EQ(report.str(), "") << "texts written in the code instead of the catalogue:" << report.str();
}

}  // namespace
}  // namespace tamlo
