/*
 * Shows the state's root task tree: a centred spinner is packed first, while the header, the
 * new-task entry and the scrolling list sit in a content box that stays hidden until the state has
 * a root. The constructor subscribes to the state so that each change calls rebuild. The first
 * rebuild that finds a root swaps the spinner for the content, and every rebuild recreates one
 * label per child. Adding a task appends a node to the root, asks the state to save, and rebuilds
 * directly.
 */
#include "root_page.h"

#include "platform/log.h"
#include "theme/theme_css.h"
#include "ui/app_texts.h"
#include "widgets/velkanstrom_tamlo_logo.h"

namespace tamlo {

RootPage::RootPage(std::shared_ptr<RootPageState> state)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), state_(std::move(state)) {
  set_name("tamlo-root-page");
  get_style_context()->add_class(theme::kCssPage);
  spinner_.set_name("tamlo-root-progress");
  spinner_.set_size_request(36, 36);
  spinner_.set_halign(Gtk::ALIGN_CENTER);
  spinner_.set_valign(Gtk::ALIGN_CENTER);
  spinner_.start();
  pack_start(spinner_, true, true);

  header_.set_name("tamlo-root-header");
  header_.set_margin_start(22);
  header_.set_margin_top(19);
  header_.set_margin_end(16);
  header_.set_margin_bottom(8);
  header_.pack_start(*Gtk::make_managed<widgets::VelkanstromTamloLogo>(52), false, false);
  title_.set_name("tamlo-root-title");
  title_.set_xalign(0);
  title_.get_style_context()->add_class(theme::cssForegroundClass(theme::PaletteRole::textStrong));
  Pango::AttrList attrs;
  auto scale = Pango::Attribute::create_attr_scale(1.5);
  attrs.insert(scale);
  auto weight = Pango::Attribute::create_attr_weight(Pango::WEIGHT_SEMIBOLD);
  attrs.insert(weight);
  title_.set_attributes(attrs);
  header_.pack_start(title_, true, true);
  content_.pack_start(header_, false, false);

  newEntry_.set_name("tamlo-new-entry");
  newEntry_.set_margin_start(22);
  newEntry_.set_margin_end(22);
  newEntry_.set_margin_bottom(8);
  // Empty text adds nothing. The field is cleared before addTask, so it is ready for the next task
  // whatever the save reports.
  newEntry_.signal_activate().connect([this] {
    const std::string text = newEntry_.get_text();
    if (text.empty()) return;
    newEntry_.set_text("");
    addTask(text);
  });
  content_.pack_start(newEntry_, false, false);

  list_.set_name("tamlo-root-list");
  list_.set_selection_mode(Gtk::SELECTION_NONE);
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.add(list_);
  content_.pack_start(scroller_, true, true);
  // no_show_all keeps a later show_all on the page from revealing the content while the spinner is
  // still up. rebuild lifts it once a root exists.
  content_.set_no_show_all(true);
  pack_start(content_, true, true);

  // Each notification from the state rebuilds the whole list. The direct call below covers a root
  // that is already loaded.
  stateSubscription_ = ListenerSubscription(*state_, [this] { rebuild(); });
  rebuild();
}

void RootPage::rebuild() {
  const auto& root = state_->root();
  if (!root) return;
  // The spinner-to-content switch happens only once, so later rebuilds do not move the keyboard
  // focus back to the entry.
  if (!showingTree_) {
    showingTree_ = true;
    spinner_.stop();
    spinner_.hide();
    content_.set_no_show_all(false);
    content_.show_all();
    // Keyboard first: typing adds a task.
    newEntry_.grab_focus();
  }
  title_.set_text(root->text);
  newEntry_.set_placeholder_text(ui::texts().newEntryHint());
  // Rows are dropped and recreated on every rebuild, so a label never has to be matched to its
  // node.
  for (auto* row : list_.get_children()) list_.remove(*row);
  for (const auto& child : root->children) {
    auto* label = Gtk::make_managed<Gtk::Label>(child->text);
    label->set_xalign(0);
    label->set_margin_start(22);
    label->set_margin_top(10);
    label->set_margin_bottom(10);
    label->get_style_context()->add_class(
        theme::cssForegroundClass(child->isDone ? theme::PaletteRole::textFaint : theme::PaletteRole::textBody));
    list_.append(*label);
  }
  list_.show_all();
}

void RootPage::addTask(const std::string& title) {
  const auto& root = state_->root();
  if (!root) return;
  // The node always goes at the end of the root's children. It stays in memory when the save
  // reports failure, and that failure is only logged.
  root->children.push_back(TodoNode::make(TodoNode::newId(), title, false));
  if (!state_->save()) log::line("ui", "task not saved");
  rebuild();
}

}  // namespace tamlo
