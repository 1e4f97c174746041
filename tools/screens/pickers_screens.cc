/*
 * Registers the picker and sketch screens with the harness. Each factory reads its options from
 * the fixture with type checks, so a missing or mistyped key keeps its default. It then hands
 * openLater a closure that opens the sheet. The sheets' result callbacks turn the user's choice
 * into one reportScreenEvent line for tests to read from standard output. registerPickerScreens
 * keeps a static flag, so calling it again registers nothing twice.
 */
#include "screens/pickers_screens.h"

#include <fstream>
#include <iterator>

#include "pickers/billable_sheet.h"
#include "pickers/gradient_color_sheet.h"
#include "pickers/recurrence_sheet.h"
#include "screens/screens_registry.h"
#include "sketch/sketch_pad_page.h"
#include "theme/theme_css.h"

namespace tamlo::ui {

namespace {

// A blank label styled as a page, so the sheet has something behind it.
Gtk::Widget* backdrop() {
  auto* page = Gtk::make_managed<Gtk::Label>("");
  page->get_style_context()->add_class(theme::kCssPage);
  return page;
}

// Opens a sheet once the page is in the window, and reports geometry often
// (sheets come and go).
void openLater(widgets::AppShell& shell, std::function<void()> open) {
  shell.navigator().push(backdrop());
  Glib::signal_idle().connect_once(std::move(open));
  Glib::signal_timeout().connect(
      [&shell] {
        reportWidgetGeometry(shell);
        return true;
      },
      300);
}

// Accepts only a string of '#' plus six hex digits, with alpha forced opaque: "#336699" gives
// 0xFF336699. Any other shape gives nullopt.
std::optional<theme::Argb> colorFrom(const nlohmann::json& f, const char* key) {
  if (!f.is_object() || !f.contains(key) || !f[key].is_string()) return std::nullopt;
  const auto s = f[key].get<std::string>();
  if (s.size() != 7 || s[0] != '#') return std::nullopt;
  return 0xFF000000u | static_cast<theme::Argb>(std::stoul(s.substr(1), nullptr, 16));
}

void registerRecurrence() {
  registerScreen("recurrence-picker", [](widgets::AppShell& shell, AppServices& services,
                                         const nlohmann::json& f) {
    // Static because the result callback captures nothing yet reads task after the factory
    // returns; each call replaces it.
    static TodoNodePtr task;
    task = TodoNode::make("t", "Task", false);
    if (f.is_object() && f.contains("recurrence") && f["recurrence"].is_string())
      task->recurrence = f["recurrence"].get<std::string>();
    if (f.is_object() && f.contains("dueInHours") && f["dueInHours"].is_number())
      task->dueAt = services.clock().nowMs() + static_cast<int64_t>(f["dueInHours"].get<double>() * 3600000);
    // A missing "team" key counts as false.
    if (f.is_object() && f.value("team", false)) task->ownerTeamId = "team";
    const int64_t now = services.clock().nowMs();
    openLater(shell, [&shell, now] {
      pickers::pickAndApplyRecurrence(shell.navigator(), task, now, true, [](bool changed) {
        // Reports the new rule, "none" if it was cleared, or "unchanged".
        reportScreenEvent(std::string("recurrence ") +
                          (changed ? task->recurrence.value_or("none") : "unchanged"));
      });
    });
  });
}

void registerBillable() {
  registerScreen("billable-picker", [](widgets::AppShell& shell, AppServices&, const nlohmann::json& f) {
    // Stays empty unless the fixture holds a real boolean.
    std::optional<bool> current;
    if (f.is_object() && f.contains("billable") && f["billable"].is_boolean())
      current = f["billable"].get<bool>();
    openLater(shell, [&shell, current] {
      pickers::showBillablePicker(shell.navigator(), current, true,
                                  [](std::optional<pickers::BillableChoice> c) {
                                    // No choice gives "dismissed", an empty value gives "inherit",
                                    // and true or false give "yes" or "no".
                                    reportScreenEvent(!c ? "billable dismissed"
                                                         : std::string("billable ") + (!c->value   ? "inherit"
                                                                                       : *c->value ? "yes"
                                                                                                   : "no"));
                                  });
    });
  });
}

void registerGradient() {
  registerScreen("gradient-picker", [](widgets::AppShell& shell, AppServices&, const nlohmann::json& f) {
    auto node = TodoNode::make("l", "List", true);
    // Defaults to 4 when the key is absent or the fixture is not an object.
    node->themeIndex = f.is_object() ? f.value("themeIndex", 4) : 4;
    node->customColorTop = colorFrom(f, "customTop");
    node->customColorBottom = colorFrom(f, "customBottom");
    // The sheet arguments are computed now, so node need not outlive the factory.
    openLater(shell, [&shell, args = pickers::gradientSheetArgsFor(*node)] {
      pickers::showGradientColorPicker(
          shell.navigator(), args, [](std::optional<pickers::GradientPickResult> r) {
            if (!r) return reportScreenEvent("gradient dismissed");
            // With a custom top colour, both colours are shown as hex, and a missing bottom colour
            // prints as 0; otherwise the preset index is shown.
            reportScreenEvent(r->customTop ? "gradient custom " + theme::hexArgb(*r->customTop) + " " +
                                                 theme::hexArgb(r->customBottom.value_or(0))
                                           : "gradient preset " + std::to_string(r->presetIndex));
          });
    });
  });
}

void registerSketch() {
  registerScreen("sketch-pad", [](widgets::AppShell& shell, AppServices&, const nlohmann::json&) {
    openLater(shell, [&shell] {
      sketch::openSketchPad(shell.navigator(), [](std::optional<std::string> address) {
        if (!address) return reportScreenEvent("sketch cancelled");
        // The address's PNG, decoded again: its size tells the test it is real.
        gsize length = 0;
        // Everything after the first comma is base64-decoded, and the text up to and including the
        // comma is reported.
        const auto comma = address->find(',');
        guchar* raw = g_base64_decode(address->c_str() + comma + 1, &length);
        // Copies the GLib buffer into a vector before freeing it.
        std::vector<uint8_t> bytes(raw, raw + length);
        g_free(raw);
        auto image = sketch::decodeImage(bytes, {});
        // A failed decode reports 0x0.
        reportScreenEvent("sketch png " + std::to_string(image ? image->get_width() : 0) + "x" +
                          std::to_string(image ? image->get_height() : 0) + " " +
                          address->substr(0, comma + 1));
      });
    });
  });
  registerScreen("image-viewer", [](widgets::AppShell& shell, AppServices&, const nlohmann::json& f) {
    sketch::ImageViewerArgs args;
    // With no "file" key the path is empty, the stream fails and the bytes stay empty.
    const std::string path = f.is_object() ? f.value("file", std::string()) : std::string();
    std::ifstream in(path, std::ios::binary);
    args.bytes.assign(std::istreambuf_iterator<char>(in), {});
    // "/tmp/a.png" gives "a.png"; with no slash, npos+1 wraps to 0, so the whole path is kept.
    args.fileName = path.empty() ? "image.png" : path.substr(path.find_last_of('/') + 1);
    args.url = "https://example.org/" + args.fileName;
    args.openUrl = [](const std::string& url) { reportScreenEvent("open " + url); };
    openLater(shell, [&shell, args] { sketch::openImageViewer(shell.navigator(), args); });
  });
}

}  // namespace

void registerPickerScreens() {
  static bool done = false;
  if (done) return;
  done = true;
  registerRecurrence();
  registerBillable();
  registerGradient();
  registerSketch();
}

}  // namespace tamlo::ui
