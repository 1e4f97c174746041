#include "screens/list_screens.h"

#include <gtkmm.h>

#include "l10n/app_texts.h"
#include "list/todo_list_page.h"
#include "platform/clock.h"
#include "screens/ad_screens.h"
#include "screens/screens_registry.h"
#include "tasks_pane/tasks_pane_widget.h"
#include "teams/team_access.h"
#include "times/time_tracker.h"
#include "widgets/app_shell.h"
#include "widgets/rules/display_text.h"
#include "widgets/rules/page_axis.h"

namespace tamlo::ui {

namespace {

// The harness's stand-in for time tracking: one entry, stopped on request.
class FakeTimer : public TimeTracker {
 public:
  const std::optional<models::TimeEntry>& activeEntry() const override { return entry; }
  platform::Task<std::optional<models::TimeEntry>> startTimer(TodoNodePtr task, TodoNodePtr, std::string,
                                                              std::optional<bool>,
                                                              std::optional<std::string>) override {
    reportScreenEvent("timer start " + task->text);
    co_return std::nullopt;
  }
  platform::Task<std::optional<models::TimeEntry>> pauseTimer() override { co_return std::nullopt; }
  platform::Task<std::optional<models::TimeEntry>> resumeTimer() override {
    reportScreenEvent("timer resume");
    co_return std::nullopt;
  }
  platform::Task<std::optional<models::TimeEntry>> stopTimer() override {
    entry.reset();
    reportScreenEvent("timer stopped");
    co_return std::nullopt;
  }
  platform::Task<bool> setActiveBillable(bool) override { co_return true; }

  std::optional<models::TimeEntry> entry;
};

// Reports each question and, once the dialog is laid out, its buttons.
platform::Task<bool> reportedConfirm(widgets::AppShell* shell, Gtk::Widget* top, ConfirmRequest request) {
  // Titles in questions may be huge: report what a reader needs.
  const widgets::DisplayTextLimits brief{16, 200, 1, 200};
  std::string firstLine = request.message.substr(0, request.message.find('\n'));
  reportScreenEvent("confirm " + widgets::displayText(request.title, brief) + " | " +
                    widgets::displayText(firstLine, brief));
  Glib::signal_timeout().connect_once(
      [top] {
        if (auto* window = top->get_toplevel()) reportWidgetGeometry(*window);
        std::fflush(stdout);
      },
      250);
  const bool answer = co_await confirmOnShell(*shell, std::move(request));
  reportScreenEvent(std::string("confirm answered ") + (answer ? "true" : "false"));
  co_return answer;
}

TodoNodePtr nodeFrom(const nlohmann::json& item, bool isDone, int64_t nowMs) {
  // A plain string is an open task; an object may be a list with children.
  if (item.is_string()) {
    auto n = TodoNode::make(TodoNode::newId(), item.get<std::string>(), false);
    n->isDone = isDone;
    return n;
  }
  if (!item.is_object() || !item.contains("title") || !item["title"].is_string()) return nullptr;
  const bool isList = item.value("list", false);
  auto n = TodoNode::make(TodoNode::newId(), item["title"].get<std::string>(), isList);
  n->isDone = item.value("done", isDone);
  n->isFavorite = item.value("favorite", false);
  if (item.contains("dueInHours") && item["dueInHours"].is_number()) {
    n->dueAt = nowMs + static_cast<int64_t>(item["dueInHours"].get<double>() * 3600000);
  }
  if (item.contains("team") && item["team"].is_string()) n->ownerTeamId = item["team"].get<std::string>();
  if (item.contains("children") && item["children"].is_array()) {
    for (const auto& c : item["children"]) {
      if (auto child = nodeFrom(c, false, nowMs)) n->children.push_back(child);
    }
  }
  return n;
}

// "teams": [{"id", "name"}] the user is a member of; tasks name one as "team".
void setFixtureTeams(AppServices& services, const nlohmann::json& f) {
  auto* teams = dynamic_cast<CachedTeamService*>(&services.teams());
  if (!teams || !f.is_object() || !f.contains("teams") || !f["teams"].is_array()) return;
  std::vector<models::Team> list;
  std::map<std::string, models::TeamRole> roles;
  for (const auto& t : f["teams"]) {
    if (!t.is_object() || !t.contains("id")) continue;
    list.push_back(models::Team{.id = t.value("id", ""), .name = t.value("name", "")});
    roles[list.back().id] = models::TeamRole::member;
  }
  teams->setTeams(std::move(list), std::move(roles));
}

// "tasksPane": the tasks pane on the axis, shown at once; "shared": tasks of
// lists shared with the user ({"title", "list", "owner"}), whose sharing
// roads report and succeed.
// Sheets show over the shell's scrim: each time it comes up, the geometry is
// reported once the sheet is laid out.
void reportGeometryOnSheets(widgets::AppShell& shell, Gtk::Widget& page) {
  std::function<Gtk::Widget*(Gtk::Widget&)> scrimIn = [&scrimIn](Gtk::Widget& w) -> Gtk::Widget* {
    if (w.get_name() == "tamlo-sheet-scrim") return &w;
    auto* c = dynamic_cast<Gtk::Container*>(&w);
    if (!c) return nullptr;
    for (auto* child : c->get_children())
      if (auto* found = scrimIn(*child)) return found;
    return nullptr;
  };
  auto* scrim = scrimIn(shell);
  if (!scrim) return;
  scrim->signal_show().connect([&page] {
    Glib::signal_timeout().connect_once(
        [&page] {
          if (auto* top = page.get_toplevel()) reportWidgetGeometry(*top);
          std::fflush(stdout);
        },
        400);
  });
}

void attachTasksPaneIfAsked(TodoListPage& page, AppServices& services, ListDependencies deps,
                            const nlohmann::json& f) {
  if (!f.is_object() || !f.value("tasksPane", false)) return;
  setFixtureTeams(services, f);
  static std::vector<models::SharedTaskEntry> shared;
  shared.clear();
  if (f.contains("shared") && f["shared"].is_array()) {
    for (const auto& t : f["shared"]) {
      if (!t.is_object() || !t.contains("title")) continue;
      models::SharedTaskEntry e;
      e.taskNode = TodoNode::make(TodoNode::newId(), t.value("title", ""), false);
      e.listMeta.listTitle = t.value("list", "");
      e.listMeta.ownerId = t.value("owner", "");
      e.listMeta.themeIndex = t.value("theme", int64_t{3});
      shared.push_back(e);
    }
  }
  TasksPaneWidget::Options options;
  options.services.timer = page.state().ports().timer.tracker;
  options.services.badgeCounts = page.state().ports().badges.counts;
  options.onChanged = [] { reportScreenEvent("list changed"); };
  options.onOpenDetail = [](DetailRequest request) { reportScreenEvent("detail " + request.node->text); };
  options.sharedTasks = [] { return shared; };
  options.sharedRoads.keep = [](const models::SharedTaskEntry& e) {
    const auto& t = *e.taskNode;
    reportScreenEvent("shared kept " + t.text + (t.isDone ? " done" : "") + (t.isFavorite ? " starred" : ""));
    return true;
  };
  attachTasksPane(page, std::move(options), deps);
  Glib::signal_timeout().connect_once([&page] { page.animateAxisTo(PageAxis::kDue); }, 300);
}

}  // namespace

void registerListScreens() {
  static bool done = false;
  if (done) return;
  done = true;
  registerScreen("list-page", [](widgets::AppShell& shell, AppServices& services, const nlohmann::json& f) {
    static TodoNodePtr root;  // lives as long as the harness
    root = makeEmptyRoot();
    if (f.is_object() && f.contains("language") && f["language"].is_string()) {
      const auto language = f["language"].get<std::string>();
      if (l10n::isSupported(language)) setTextsLocale(language);
    }
    auto add = [&](const char* key, bool isDone) {
      if (!f.is_object() || !f.contains(key) || !f[key].is_array()) return;
      for (const auto& t : f[key]) {
        if (auto n = nodeFrom(t, isDone, services.clock().nowMs())) root->children.push_back(n);
      }
    };
    add("tasks", false);
    add("done", true);
    if (f.is_object() && f.contains("title") && f["title"].is_string())
      root->text = f["title"].get<std::string>();
    TodoListPage::Options options;
    options.node = root;
    options.isRoot = true;
    options.onChanged = [] { reportScreenEvent("list changed"); };
    options.onResync = [] { reportScreenEvent("resync"); };
    options.onOpenDetail = [](DetailRequest request) { reportScreenEvent("detail " + request.node->text); };
    auto deps = services.listDependencies();
    deps.openAccountPage = [] { reportScreenEvent("account page"); };
    options.onThemeChanged = [](int64_t index) { reportScreenEvent("theme " + std::to_string(index)); };
    options.ports.confirm = [shell = &shell](ConfirmRequest request) {
      return reportedConfirm(shell, shell, std::move(request));
    };
    // "signedIn" and "syncing": the session as the root page would hand it over.
    ListSession session;
    if (f.is_object()) {
      session.signedIn = f.value("signedIn", false);
      session.syncing = f.value("syncing", false);
    }
    // "timer": the title of a task whose timer runs (a signed-in profile is implied).
    static std::unique_ptr<FakeTimer> timer;  // lives as long as the harness
    timer.reset();
    if (f.is_object() && f.contains("timer") && f["timer"].is_string()) {
      timer = std::make_unique<FakeTimer>();
      for (const auto& c : root->children) {
        if (c->text != f["timer"].get<std::string>()) continue;
        models::TimeEntry entry;
        entry.id = "entry-1";
        entry.taskId = c->id;
        entry.taskName = c->text;
        entry.startedAt = services.clock().nowMs();
        if (f.value("timerPaused", false)) entry.pausedAt = entry.startedAt;
        timer->entry = entry;
      }
      session.profileLoaded = true;
      session.signedIn = true;
      session.userId = "screens-user";
      options.ports.timer.tracker = timer.get();
    }
    auto* page = Gtk::make_managed<TodoListPage>(options, deps);
    page->setSession(std::move(session));
    // A sheet's entries (the colour sheet's presets) are found by the
    // geometry reported once it is up.
    reportGeometryOnSheets(shell, *page);
    // Tests find rows and panes by the geometry reported once they settle.
    page->signalRowsShown().connect([page](size_t count) {
      Glib::signal_timeout().connect_once(
          [page, count] {
            reportScreenEvent("list rows " + std::to_string(count));
            if (auto* top = page->get_toplevel()) reportWidgetGeometry(*top);
            std::fflush(stdout);
          },
          150);
    });
    page->signalAxisSettled().connect([page](int index) {
      reportScreenEvent("axis page " + std::to_string(index));
      if (auto* top = page->get_toplevel()) reportWidgetGeometry(*top);
      std::fflush(stdout);
    });
    page->refresh();
    shell.navigator().push(&withPartnerStrip(*page, services, f));
    attachTasksPaneIfAsked(*page, services, deps, f);
    // "askAboutFirstList": the delete question about the first list, as a swipe would ask it.
    if (f.is_object() && f.value("askAboutFirstList", false)) {
      for (const auto& c : root->children) {
        if (!c->isList) continue;
        Glib::signal_timeout().connect_once(
            [page, c] { page->state().confirmIfHasChildren(c, ConfirmKind::remove).detach("screens"); }, 300);
        break;
      }
    }
  });
}

}  // namespace tamlo::ui
