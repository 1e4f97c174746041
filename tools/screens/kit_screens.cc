// The UI kit's own screens for the harness: each shows one element on a
// plain page so it can be looked at, clicked and screenshotted.
#include <gtkmm.h>

#include "platform/task.h"
#include "screens/screens_registry.h"
#include "theme/theme_css.h"
#include "widgets/page_chrome.h"

namespace tamlo::ui {
namespace {

// Returns the string at key only when j is an object holding a string there. Null, non-object or
// wrongly typed fixtures all yield the fallback.
std::string str(const nlohmann::json& j, const char* key, const std::string& fallback) {
  return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : fallback;
}

// A vertical page with 12 px spacing, styled as a page, with a non-expanding title label on top.
// Callers pack their content below it.
Gtk::Box* plainPage(const std::string& title) {
  auto* page = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  page->get_style_context()->add_class(theme::kCssPage);
  page->set_name("tamlo-kit-page");
  auto* label = Gtk::make_managed<Gtk::Label>(title);
  label->get_style_context()->add_class(theme::cssForegroundClass(theme::PaletteRole::textStrong));
  label->set_margin_top(24);
  page->pack_start(*label, false, false);
  return page;
}

// Suspends until the shell's confirm dialog is answered, then reports true or false. Callers start
// it with spawn, so the screen factory returns while the dialog is still open.
platform::Task<void> askAndReport(widgets::AppShell& shell, widgets::ConfirmDialogArgs args) {
  bool answer = co_await shell.confirm(std::move(args));
  reportScreenEvent(std::string("dialog answered ") + (answer ? "true" : "false"));
}

// A pane header as the panes build it: back button, fitting title, actions
// with overflow menu; below it the page dots, segments and the edge strips.
// Rebuilt whenever the window crosses the compact width.
class ChromeDemo : public Gtk::Overlay {
 public:
  // Only the left edge strip reacts to taps; the right one is created disabled. No header is built
  // here. The size-allocate handler schedules a rebuild on the first allocation and again each
  // time the compact decision flips.
  explicit ChromeDemo(std::string title) : title_(std::move(title)) {
    set_name("tamlo-chrome-demo");
    column_.get_style_context()->add_class(theme::kCssPage);
    add(column_);
    widgets::NavEdge::Options left;
    left.left = true;
    left.onTap = [] { reportScreenEvent("edge left"); };
    auto* leftEdge = Gtk::make_managed<widgets::NavEdge>(left);
    leftEdge->set_halign(Gtk::ALIGN_START);
    add_overlay(*leftEdge);
    widgets::NavEdge::Options right;
    right.left = false;
    right.enabled = false;
    auto* rightEdge = Gtk::make_managed<widgets::NavEdge>(right);
    rightEdge->set_halign(Gtk::ALIGN_END);
    add_overlay(*rightEdge);
    signal_size_allocate().connect([this](Gtk::Allocation&) {
      const bool compact = compactHeaderButtons(widgets::windowWidthOf(*this));
      // built_ forces the first build even when compact matches the default false.
      if (!built_ || compact != compact_) {
        compact_ = compact;
        built_ = true;
        // The rebuild is deferred to an idle callback, so children aren't swapped during the
        // allocation pass that triggered it.
        Glib::signal_idle().connect_once([this] { rebuild(); });
      }
    });
  }

 private:
  void rebuild() {
    // Clears the previous header and rows, so each rebuild starts from an empty column.
    for (auto* child : column_.get_children()) column_.remove(*child);
    // The margins come from the compact or wide metrics. The end margin adds the trailing gap to
    // the bar's right padding.
    const HeaderMetrics m = headerMetrics(compact_);
    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
    header->set_name("tamlo-pane-header");
    header->set_margin_start(static_cast<int>(m.headerBarPadding.left));
    header->set_margin_top(static_cast<int>(m.headerBarPadding.top));
    header->set_margin_end(static_cast<int>(m.headerBarPadding.right + m.headerTrailingGap));
    header->set_margin_bottom(static_cast<int>(m.headerBarPadding.bottom));
    header->pack_start(*widgets::makeHeaderBackButton([] { reportScreenEvent("back"); }, compact_), false,
                       false);
    auto* title = Gtk::make_managed<widgets::AutoFitText>(title_);
    title->set_name("tamlo-pane-title");
    title->set_margin_start(12);
    title->get_style_context()->add_class(theme::cssForegroundClass(theme::PaletteRole::textStrong));
    header->pack_start(*title, true, true);
    // Four fixed icon actions. Each lambda captures its own copy of the icon name, so tapping one
    // reports "action <icon name>".
    std::vector<HeaderAction> actions;
    for (const char* icon : {"edit-find-symbolic", "view-sort-ascending-symbolic", "document-send-symbolic",
                             "edit-delete-symbolic"}) {
      std::string name = icon;
      actions.push_back(
          HeaderAction{icon, name, [name] { reportScreenEvent("action " + name); }, false, false});
    }
    // The actions bar gets the width left after reserving 260 px, clamped at zero: a 700 px
    // overlay gives 440, and a 200 px one gives 0.
    const double room = std::max(0, get_allocated_width() - 260);
    header->pack_end(*Gtk::make_managed<widgets::HeaderActionsBar>(actions, room, compact_), false, false);
    column_.pack_start(*header, false, false);
    // The dots report the tapped index as "dot <i>".
    column_.pack_start(*Gtk::make_managed<widgets::PageDots>(
                           2, 5, [](int i) { reportScreenEvent("dot " + std::to_string(i)); }, 0xFF202124),
                       false, false);
    auto* segments = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    segments->set_margin_start(40);
    segments->set_margin_end(40);
    segments->set_margin_top(16);
    segments->pack_start(
        *Gtk::make_managed<widgets::SegmentedChoice>("view-reveal-symbolic", "Read only", true,
                                                     [] { reportScreenEvent("segment read"); }),
        true, true);
    segments->pack_start(
        *Gtk::make_managed<widgets::SegmentedChoice>("document-edit-symbolic", "Read and edit", false,
                                                     [] { reportScreenEvent("segment edit"); }),
        true, true);
    column_.pack_start(*segments, false, false);
    // Children added to an already shown container stay hidden until shown, so show_all is needed
    // after every rebuild.
    column_.show_all();
    // Tests can wait for this event to know a rebuild finished and which layout it used.
    reportScreenEvent(std::string("header compact ") + (compact_ ? "true" : "false"));
  }

  std::string title_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 0};
  bool compact_ = false;
  bool built_ = false;
};

}  // namespace

// The static flag makes repeated registration a no-op.
void registerKitScreens() {
  static bool done = false;
  if (done) return;
  done = true;

  registerScreen("confirm-dialog", [](widgets::AppShell& shell, AppServices&, const nlohmann::json& f) {
    shell.navigator().push(plainPage(str(f, "page", "Confirmation")));
    widgets::ConfirmDialogArgs args;
    args.title = str(f, "title", "Delete list?");
    args.message = str(f, "message", "The list and everything in it moves to the trash.");
    args.confirmLabel = str(f, "confirm", "Delete");
    if (f.is_object() && f.contains("cancel") && f["cancel"].is_string())
      args.cancelLabel = f["cancel"].get<std::string>();
    // Defaults to true for object fixtures, but a non-object fixture gives false because of the
    // is_object guard.
    args.destructive = f.is_object() && f.value("destructive", true);
    // spawn runs the question asynchronously under the "screens" tag, so the factory returns while
    // the dialog is open.
    spawn(askAndReport(shell, std::move(args)), "screens");
  });

  registerScreen("snack-bar", [](widgets::AppShell& shell, AppServices&, const nlohmann::json& f) {
    shell.navigator().push(plainPage(str(f, "page", "Snack bar")));
    widgets::SnackBar bar;
    bar.text = str(f, "text", "Task completed");
    bar.actionLabel = str(f, "action", "Undo");
    // Non-object fixtures and objects without the key both get 60000 ms.
    bar.durationMs = f.is_object() ? f.value("durationMs", int64_t{60000}) : 60000;
    bar.onAction = [] { reportScreenEvent("snack action"); };
    bar.onClosed = [] { reportScreenEvent("snack closed"); };
    // The harness puts the shell in its window before building the screen.
    bool shown = widgets::showSnackBarSafely(&shell.snackBars(), std::move(bar));
    // Reports whether showSnackBarSafely accepted the bar, so tests can tell that a bar appeared
    // before waiting on it.
    reportScreenEvent(std::string("snack shown ") + (shown ? "true" : "false"));
  });

  registerScreen("bottom-sheet", [](widgets::AppShell& shell, AppServices&, const nlohmann::json& f) {
    shell.navigator().push(plainPage(str(f, "page", "Bottom sheet")));
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
    content->set_margin_top(12);
    content->set_margin_bottom(12);
    std::vector<std::string> items = {"Rename", "Move", "Duplicate", "Delete"};
    // A given "items" array replaces the defaults entirely and drops non-string entries. An empty
    // or all-non-string array gives a sheet with no buttons.
    if (f.is_object() && f.contains("items") && f["items"].is_array()) {
      items.clear();
      for (const auto& i : f["items"])
        if (i.is_string()) items.push_back(i.get<std::string>());
    }
    for (const auto& item : items) {
      auto* b = Gtk::make_managed<Gtk::Button>(item);
      b->set_relief(Gtk::RELIEF_NONE);
      b->get_style_context()->add_class(theme::kCssTextButton);
      // The shell is captured by reference and the item by value. The sheet is closed before the
      // choice is reported.
      b->signal_clicked().connect([&shell, item] {
        shell.closeSheet();
        reportScreenEvent("sheet chose " + item);
      });
      content->pack_start(*b, false, false);
    }
    shell.showSheet(content, [] { reportScreenEvent("sheet closed"); });
  });

  registerScreen("navigator", [](widgets::AppShell& shell, AppServices&, const nlohmann::json& f) {
    // The first page gets an empty pop callback and the second one reports, so only popping the
    // top page yields "page popped".
    shell.navigator().push(plainPage(str(f, "first", "First page")), [] {});
    shell.navigator().push(plainPage(str(f, "second", "Second page")),
                           [] { reportScreenEvent("page popped"); });
  });

  registerScreen("page-chrome", [](widgets::AppShell& shell, AppServices&, const nlohmann::json& f) {
    shell.navigator().push(Gtk::make_managed<ChromeDemo>(str(f, "title", "A list with a rather long title")));
  });

  registerScreen("swipe-title", [](widgets::AppShell& shell, AppServices&, const nlohmann::json& f) {
    auto* page = plainPage("Swipe the row");
    auto* label = Gtk::make_managed<Gtk::Label>(str(f, "title", "Water the plants"));
    label->set_xalign(0);
    label->set_margin_start(16);
    label->get_style_context()->add_class(theme::cssForegroundClass(theme::PaletteRole::textStrong));
    auto* rowBox = Gtk::make_managed<Gtk::EventBox>();
    rowBox->set_size_request(-1, 64);
    rowBox->get_style_context()->add_class(theme::cssBackgroundClass(theme::PaletteRole::surface1));
    rowBox->add(*label);
    widgets::SwipeTitle::Options o;
    o.id = "demo";
    // "done" is read only from objects. "enabled" defaults to true, also for non-object fixtures.
    // The 64 px event box becomes the swipeable row's content.
    o.done = f.is_object() && f.value("done", false);
    o.enabled = !f.is_object() || f.value("enabled", true);
    o.onSwipeRight = [] { reportScreenEvent("swipe right"); };
    o.onSwipeLeft = [] { reportScreenEvent("swipe left"); };
    auto* row = Gtk::make_managed<widgets::SwipeTitle>(o, *rowBox);
    row->set_margin_top(24);
    page->pack_start(*row, false, false);
    shell.navigator().push(page);
  });

  registerScreen("min-size", [](widgets::AppShell& shell, AppServices&, const nlohmann::json&) {
    // Three expanding buttons share one row; the fixture is ignored.
    auto* page = plainPage("A row that needs its 480 pixels");
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    for (const char* t : {"left", "middle", "right"}) {
      auto* b = Gtk::make_managed<Gtk::Button>(t);
      row->pack_start(*b, true, true);
    }
    page->pack_start(*row, false, false);
    shell.navigator().push(page);
  });
}

}  // namespace tamlo::ui
