#include "app/root_page.h"

#include "list/todo_list_page.h"
#include "platform/log.h"
#include "theme/theme_css.h"

namespace tamlo {

RootPage::RootPage(std::shared_ptr<RootPageState> state, ListDependencies deps)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), state_(std::move(state)), deps_(deps) {
  set_name("tamlo-root-page");
  get_style_context()->add_class(theme::kCssPage);
  spinner_.set_name("tamlo-root-progress");
  spinner_.set_size_request(36, 36);
  spinner_.set_halign(Gtk::ALIGN_CENTER);
  spinner_.set_valign(Gtk::ALIGN_CENTER);
  spinner_.start();
  pack_start(spinner_, true, true);

  stateSubscription_ = ListenerSubscription(*state_, [this] { rebuild(); });
  rebuild();
}

void RootPage::rebuild() {
  const auto& root = state_->root();
  if (!root) return;
  if (listPage_) {
    listPage_->setNode(root);
    return;
  }
  spinner_.stop();
  spinner_.hide();
  TodoListPage::Options options;
  options.node = root;
  options.isRoot = true;
  options.onChanged = [this] {
    if (!state_->save()) log::line("ui", "tree not saved");
  };
  listPage_ = Gtk::make_managed<TodoListPage>(options, deps_);
  // Start-up is judged by when the tree's rows first reach the screen (they
  // are built with the page, so that is its first draw): one line, so that
  // it can be timed from outside.
  firstDraw_ = listPage_->signal_draw().connect(
      [this](const Cairo::RefPtr<Cairo::Context>&) {
        firstDraw_.disconnect();
        log::line("startup", "the list shows its rows: " + std::to_string(listPage_->boundRowCount()));
        return false;
      },
      true);
  pack_start(*listPage_, true, true);
  listPage_->show();
  // Keyboard first: typing starts a new entry.
  listPage_->grab_focus();
}

}  // namespace tamlo
