/*
 * Applies the editor's format rules to Delta attribute objects, and the functions share no state.
 * toggleLineFormat and toggleChecked return new line attributes without changing their input.
 * lineLookOf turns line attributes into the drawn look and ignores values it does not know.
 * editorKeyFor maps a GDK key press to an editor command, and normalizeLink turns typed text into
 * a link address or nothing.
 */
#include "richtext/formats.h"

#include <array>
#include <cctype>

namespace tamlo::richtext {

namespace {

// toggleLineFormat erases all four of these before it sets any one of them, so picking one
// replaces another.
constexpr std::array<std::string_view, 4> kExclusiveBlocks = {"header", "list", "blockquote", "code-block"};

bool isExclusiveBlock(std::string_view key) {
  for (auto k : kExclusiveBlocks) {
    if (k == key) return true;
  }
  return false;
}

// Bits of the GDK modifier state for shift, control and Mod1; editorKeyFor masks off every other
// bit, such as Caps Lock.
constexpr uint32_t kShift = 1u << 0;
constexpr uint32_t kControl = 1u << 2;
constexpr uint32_t kAlt = 1u << 3;

}  // namespace

bool isShownInlineAttribute(std::string_view key) {
  return key == "bold" || key == "italic" || key == "underline" || key == "strike" || key == "link";
}

nlohmann::json toggleLineFormat(const nlohmann::json& lineAttributes, const std::string& key,
                                const nlohmann::json& value) {
  nlohmann::json out = lineAttributes.is_object() ? lineAttributes : nlohmann::json::object();
  // had is read before the erase below. Example: {"header":2} picked with header 2 gives null;
  // picked with header 1 it gives {"header":1}.
  const bool had = out.contains(key) && out[key] == value;
  if (isExclusiveBlock(key)) {
    for (auto k : kExclusiveBlocks) out.erase(std::string(k));
  } else {
    out.erase(key);
  }
  // A check-list line picked as check list again stops being one.
  const bool checkList = key == "list" && (value == "checked" || value == "unchecked") &&
                         lineAttributes.is_object() && lineAttributes.contains("list") &&
                         (lineAttributes["list"] == "checked" || lineAttributes["list"] == "unchecked");
  // Example: a line with list "checked" picked as "unchecked" loses its list though the values
  // differ; align "left" is only ever erased, never set.
  const bool removes = had || checkList || (key == "align" && value == "left");
  if (!removes) out[key] = value;
  // An object emptied by the erase becomes null, the form that means no attributes.
  if (out.empty()) return nullptr;
  return out;
}

nlohmann::json toggleChecked(const nlohmann::json& lineAttributes) {
  if (!lineAttributes.is_object() || !lineAttributes.contains("list")) return nullptr;
  const auto& list = lineAttributes["list"];
  // Bullet and ordered lists give null, as a line without a list does.
  if (list != "checked" && list != "unchecked") return nullptr;
  nlohmann::json out = lineAttributes;
  out["list"] = list == "checked" ? "unchecked" : "checked";
  return out;
}

LineLook lineLookOf(const nlohmann::json& a) {
  LineLook look;
  if (!a.is_object()) return look;
  if (auto it = a.find("header"); it != a.end() && it->is_number_integer()) {
    const auto level = it->get<int64_t>();
    // Header levels outside 1..3, or not integers, draw as body text.
    if (level >= 1 && level <= 3) look.header = static_cast<int>(level);
  }
  if (auto it = a.find("list"); it != a.end() && it->is_string()) {
    const auto& v = it->get_ref<const std::string&>();
    if (v == "bullet") look.list = LineLook::List::bullet;
    if (v == "ordered") look.list = LineLook::List::ordered;
    if (v == "checked") look.list = LineLook::List::checked;
    if (v == "unchecked") look.list = LineLook::List::unchecked;
  }
  look.quote = a.contains("blockquote") && a["blockquote"] == true;
  // Any code-block value but null or false turns the look on, a string as well as true.
  look.code = a.contains("code-block") && !a["code-block"].is_null() && a["code-block"] != false;
  if (auto it = a.find("align"); it != a.end() && it->is_string()) {
    const auto& v = it->get_ref<const std::string&>();
    // Left and unknown alignments stay "", the default look.
    if (v == "center" || v == "right" || v == "justify") look.align = v;
  }
  return look;
}

EditorKey editorKeyFor(uint32_t keyval, uint32_t modifiers) {
  const uint32_t mods = modifiers & (kShift | kControl | kAlt);
  // ASCII keyvals are lowercased so that Ctrl+Shift+Z, reported as 'Z', matches 'z'.
  const uint32_t key = keyval < 0x80 ? static_cast<uint32_t>(std::tolower(static_cast<int>(keyval))) : keyval;
  // The modifiers must match exactly: Ctrl+Alt+B is no bold.
  if (mods == kControl) {
    if (key == 'z') return EditorKey::undo;
    if (key == 'y') return EditorKey::redo;
    if (key == 'b') return EditorKey::bold;
    if (key == 'i') return EditorKey::italic;
    if (key == 'u') return EditorKey::underline;
  }
  // Ctrl+Shift+Z is a second redo key beside Ctrl+Y.
  if (mods == (kControl | kShift) && key == 'z') return EditorKey::redo;
  return EditorKey::none;
}

std::optional<std::string> normalizeLink(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::nullopt;
  const auto last = text.find_last_not_of(" \t\r\n");
  std::string link(text.substr(first, last - first + 1));
  std::string lower;
  for (char c : link) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view scheme : {"http://", "https://", "mailto:"}) {
    if (lower.rfind(scheme, 0) == 0 && lower.size() > scheme.size()) return link;
  }
  // A web address typed without its scheme ("example.org/x"): a dot in the
  // host, no blanks, and no colon (a scheme) or @ (a user) before the path.
  const auto hostEnd = lower.find_first_of("/?#");
  const std::string_view host = std::string_view(lower).substr(0, hostEnd);
  const bool blank = lower.find_first_of(" \t\r\n") != std::string::npos;
  if (!blank && host.find('.') != std::string_view::npos &&
      host.find_first_of(":@") == std::string_view::npos && host.front() != '.' && host.back() != '.')
    return "https://" + link;
  return std::nullopt;
}

}  // namespace tamlo::richtext
