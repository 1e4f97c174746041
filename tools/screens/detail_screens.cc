/*
 * Registers one harness screen that builds a single task from a JSON fixture, hangs it under a
 * fresh empty root and pushes a detail page for it on top of a plain "list" label page. The
 * options come from fixture keys with defaults, and every callback only reports a screen event.
 * The root, tree and avatar source are function statics, so they outlive the factory call while
 * the page still refers to them; each build replaces the root. A repeating timeout keeps reporting
 * the shell's geometry so tests can find dialogs and sheets that appear later.
 */
#include "screens/detail_screens.h"

#include <gtkmm.h>

#include "detail/detail_page.h"
#include "screens/screens_registry.h"
#include "tree/tree_changes.h"

namespace tamlo::ui {

namespace {

// The harness's tree: it never gets replaced, so nothing notifies.
class StillTree : public ChangeNotifier {};

// The due time is now plus hours in milliseconds: dueInHours 2 at nowMs 1000 gives 7201000. The
// first string note stays unsealed. Each later one carries the fixture's author and is sealed one
// day further back, starting a day before now. Non-string notes are skipped without using up the
// unsealed first slot.
TodoNodePtr taskFrom(const nlohmann::json& f, int64_t nowMs) {
  auto task = TodoNode::make(TodoNode::newId(), f.value("title", std::string("Task")), false);
  if (f.contains("details") && f["details"].is_string()) task->details = f["details"].get<std::string>();
  if (f.contains("dueInHours") && f["dueInHours"].is_number()) {
    task->dueAt = nowMs + static_cast<int64_t>(f["dueInHours"].get<double>() * 3600000);
  }
  // Any true "observer" only gives the task a fixed owner team id.
  if (f.value("observer", false)) task->ownerTeamId = "observed-team";
  if (f.contains("notes") && f["notes"].is_array()) {
    int64_t sealedAt = nowMs - 86400000;
    bool first = true;
    for (const auto& content : f["notes"]) {
      if (!content.is_string()) continue;
      NoteEntry note;
      note.id = TodoNode::newId();
      note.content = content.get<std::string>();
      if (!first) {
        note.sealedAt = sealedAt;
        note.authorName = f.value("author", std::string("someone@example.org"));
        sealedAt -= 86400000;
      }
      first = false;
      task->notes.push_back(note);
    }
  }
  return task;
}

}  // namespace

void registerDetailScreens() {
  // The static flag makes every call after the first a no-op.
  static bool done = false;
  if (done) return;
  done = true;
  registerScreen("detail-page", [](widgets::AppShell& shell, AppServices& services, const nlohmann::json& f) {
    static TodoNodePtr root;
    static StillTree tree;
    static detail::NoAvatarSource avatars;
    const nlohmann::json fixture = f.is_object() ? f : nlohmann::json::object();
    // Each build starts from a new empty root, so tasks from an earlier build don't stay in the
    // tree.
    root = makeEmptyRoot();
    auto task = taskFrom(fixture, services.clock().nowMs());
    root->children.push_back(task);
    detail::DetailOptions o;
    o.node = task;
    o.multiNotes = fixture.value("multi", true);
    o.isSharedContext = fixture.value("shared", false);
    o.readOnly = fixture.value("readOnly", false);
    o.canUseRecurrence = true;
    o.inheritedBillableValue = false;
    const auto color = fixture.value("color", std::string("#3a6ea5"));
    // Only a seven-character "#rrggbb" is used, ORed with an opaque alpha byte: "#3a6ea5" gives
    // 0xFF3A6EA5. Any other length leaves listColor unset.
    if (color.size() == 7 && color[0] == '#')
      o.listColor = 0xFF000000u | std::stoul(color.substr(1), nullptr, 16);
    o.onChanged = [] { reportScreenEvent("detail changed"); };
    o.onToggleDone = [] { reportScreenEvent("detail done"); };
    o.onMove = [] { reportScreenEvent("detail move"); };
    o.onToggleFavorite = [] { reportScreenEvent("detail favorite"); };
    // A task of a list shared with the user, as a member with that right
    // opens it ("edit" or "read").
    if (fixture.contains("sharedRight"))
      detail::openAsShared(o, fixture.value("sharedRight", std::string()) == "edit",
                           {[] { reportScreenEvent("detail changed"); },
                            [] { reportScreenEvent("detail done"); },
                            [] { reportScreenEvent("detail favorite"); },
                            {}});
    // The root getter reads the static root without capturing it, so it always returns the tree of
    // the latest build.
    detail::DetailDependencies deps{services.teams(),
                                    services.clock(),
                                    [] {
                                      return std::optional(detail::NoteUser{"me", "me@example.org"});
                                    },
                                    avatars,
                                    tree,
                                    [] { return root; },
                                    {}};
    // The label is pushed first so the detail page sits above another page in the navigator.
    shell.navigator().push(Gtk::make_managed<Gtk::Label>("list"));
    shell.navigator().push(Gtk::make_managed<detail::DetailPage>(std::move(o), std::move(deps)),
                           [] { reportScreenEvent("detail closed"); });
    // The leave dialog and sheets come and go: tests read their places here.
    Glib::signal_timeout().connect(
        [&shell] {
          // Returning true keeps the timeout firing every 400 ms for as long as the main loop
          // runs. The shell is held by reference.
          reportWidgetGeometry(shell);
          return true;
        },
        400);
  });
}

}  // namespace tamlo::ui
