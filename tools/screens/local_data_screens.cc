/*
 * Registers a harness screen that describes one stranded local tree from a fixture, turns it into
 * dialog texts and asks the local-data question over an empty page, then reports the choice as an
 * event. Every fixture field has a default, so a null fixture still shows a dialog.
 */
#include "screens/local_data_screens.h"

#include "app/local_data_dialog.h"
#include "l10n/app_texts.h"
#include "screens/screens_registry.h"
#include "theme/theme_css.h"

namespace tamlo::ui {
namespace {

// later, and any value no case matches, fall through to "later".
const char* choiceName(LocalDataChoice choice) {
  switch (choice) {
    case LocalDataChoice::adopt:
      return "adopt";
    case LocalDataChoice::discard:
      return "discard";
    case LocalDataChoice::later:
      break;
  }
  return "later";
}

StrandedLocalTree treeFrom(const nlohmann::json& f) {
  StrandedLocalTree tree;
  const bool object = f.is_object();
  tree.key = "velkanstrom.root.v1.someone";
  // Only source "loggedOut" selects logged-out work; any other value or a missing key means
  // another account. The counts default to 3 tasks and 2 lists, also for non-object fixtures.
  tree.source = object && f.value("source", std::string()) == "loggedOut" ? StrandedSource::loggedOutWork
                                                                          : StrandedSource::otherAccount;
  tree.taskCount = object ? f.value("tasks", int64_t{3}) : 3;
  tree.listCount = object ? f.value("lists", int64_t{2}) : 2;
  if (object && f.contains("samples") && f["samples"].is_array()) {
    for (const auto& s : f["samples"])
      if (s.is_string()) tree.sampleTitles.push_back(s.get<std::string>());
  }
  return tree;
}

platform::Task<void> askAndReport(widgets::AppShell& shell, LocalDataTexts texts) {
  const LocalDataChoice choice = co_await showLocalDataDialog(shell, std::move(texts));
  reportScreenEvent(std::string("local data answered ") + choiceName(choice));
}

}  // namespace

void registerLocalDataScreens() {
  static bool done = false;
  if (done) return;
  done = true;
  registerScreen("local-data-dialog", [](widgets::AppShell& shell, AppServices&, const nlohmann::json& f) {
    auto* page = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    page->get_style_context()->add_class(theme::kCssPage);
    shell.navigator().push(page);
    // adoptable defaults to true, including when the fixture isn't an object.
    const bool adoptable = !f.is_object() || f.value("adoptable", true);
    spawn(askAndReport(shell, localDataTexts(treeFrom(f), adoptable, texts())), "screens");
  });
}

}  // namespace tamlo::ui
