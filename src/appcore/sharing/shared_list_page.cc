#include "sharing/shared_list_page.h"

#include <algorithm>
#include <utility>

#include "detail/detail_page.h"
#include "l10n/app_texts.h"
#include "l10n/failure_text.h"
#include "platform/display_text.h"
#include "platform/log.h"
#include "sharing/sharing_css_gtk.h"
#include "tree/todo_tree_ops.h"
#include "widgets/app_shell.h"
#include "widgets/rules/display_name.h"

namespace tamlo::sharing {
namespace {

Gtk::Label* bannerLabel(const std::string& text, const char* cssClass) {
  // A sentence of the app with an isolated name inside: capped, not stripped.
  auto* l = Gtk::make_managed<Gtk::Label>(widgets::displayText(text, widgets::kNameLineLimits));
  l->get_style_context()->add_class(cssClass);
  return l;
}

void snack(Gtk::Widget& context, widgets::SnackBar bar) {
  auto* shell = widgets::AppShell::of(context);
  widgets::showSnackBarSafely(shell ? &shell->snackBars() : nullptr, std::move(bar));
}

}  // namespace

SharedListPage::SharedListPage(SharedListPageDependencies deps, models::SharedListMeta meta, TodoNodePtr tree)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      deps_(std::move(deps)),
      meta_(std::move(meta)),
      tree_(std::move(tree)) {
  installSharingCss();
  set_name("tamlo-shared-list-page");
  TodoListPage::Options options;
  options.node = tree_;
  options.rootNode = tree_;
  options.isRoot = false;
  options.onChanged = [this, alive = lifetime_.token()] {
    if (alive) changed();
  };
  options.onOpenDetail = [this, alive = lifetime_.token()](DetailRequest request) {
    if (alive) openDetail(std::move(request));
  };
  list_ = Gtk::make_managed<TodoListPage>(options, deps_.list);
  showRights();
  // The strip is the list's first section, under its title, like the list
  // screen's other strips.
  banner_ = banner();
  list_->addBanner(*banner_);
  pack_start(*list_, true, true);
  listsSub_ = ListenerSubscription(deps_.sharing.listsRead(),
                                   [this] { listsRead(deps_.sharing.listsRead().lists()); });
  rowsSub_ = ListenerSubscription(deps_.sharing.rowsTaken(),
                                  [this] { rowsTaken(deps_.sharing.rowsTaken().last()); });
}

SharedListPage::~SharedListPage() {
  lifetime_.cancelAll();
}

void SharedListPage::changed() {
  // A member who may only read never pushes, whatever marked the page changed
  // (an undo of an earlier edit, a sub-list or task page opened before).
  if (!meta_.permissions.canEdit) return;
  try {
    deps_.sharing.keepChanges(*tree_, meta_.ownerId, meta_.listTitle);
  } catch (const std::exception& e) {
    // Not kept: the page says so rather than look saved.
    log::error("sharing", "a shared change could not be kept", e.what());
    widgets::SnackBar bar;
    bar.text = ui::texts().syncFailedWithReason(l10n::failureReason(ui::texts(), e));
    snack(*this, std::move(bar));
  }
}

void SharedListPage::rowsTaken(const SharedRowsAnswer& answer) {
  if (answer.listId != meta_.listId) return;
  // The sender's refusal told the member already; nothing kept can pass now,
  // so the stored rows show without it.
  if (answer.readOnly) {
    deps_.sharing.dropKept(meta_.listId);
    takeRights(models::SharePermissions::readOnly());
    showStored().detach("shared-refetch");
    return;
  }
  bool moved = false;
  for (const auto& row : answer.rows) moved = takeRowIntoTree(*tree_, row) || moved;
  for (const auto& id : answer.gone) moved = removeFromTree(*tree_, id) || moved;
  if (moved) list_->refresh();
}

void SharedListPage::openDetail(DetailRequest request) {
  auto* shell = widgets::AppShell::of(*this);
  if (!shell || !request.node) return;
  const bool canEdit = meta_.permissions.canEdit;
  const bool signedIn = deps_.noteUser && deps_.noteUser().has_value();
  detail::DetailOptions o;
  o.node = request.node;
  o.listColor = request.color;
  o.multiNotes = signedIn;
  // The flag goes with the member's push; what the task inherits comes from
  // the shared list above it.
  if (signedIn && canEdit) o.inheritedBillableValue = inheritedBillable(*tree_, request.node->id);
  // A move stays inside the fetched tree (the list's own picker), so it is
  // pushed like any other edit.
  detail::openAsShared(o, canEdit,
                       {[this, alive = lifetime_.token()] {
                          if (alive) changed();
                        },
                        request.onToggleDone, request.onToggleFavorite, request.onMove});
  auto user = deps_.noteUser ? deps_.noteUser : [] { return std::optional<detail::NoteUser>(); };
  detail::DetailDependencies deps{deps_.list.teams,
                                  deps_.list.clock,
                                  std::move(user),
                                  noAvatars_,
                                  treeSource_,
                                  [tree = tree_] { return tree; },
                                  {},
                                  nullptr};
  // Pictures go to the member's own folder, which anyone may read; the
  // task's files are the owner's.
  deps.media = deps_.media;
  deps.offerFiles = false;
  auto* page = Gtk::make_managed<detail::DetailPage>(std::move(o), std::move(deps));
  shell->navigator().push(page, std::move(request.onClosed));
}

void SharedListPage::becomeReadOnly() {
  deps_.sharing.dropKept(meta_.listId);
  takeRights(models::SharePermissions::readOnly());
  // The refused change goes from view, and the user is told it was not kept.
  widgets::SnackBar bar;
  bar.text = ui::texts().sharedListNowReadOnly();
  snack(*this, std::move(bar));
  showStored().detach("shared-refetch");
}

platform::Task<void> SharedListPage::showStored() {
  auto alive = lifetime_.token();
  TodoNodePtr stored = co_await deps_.sharing.getSharedListTree(meta_.listId, meta_.ownerId);
  if (!alive) co_return;
  if (!stored) {
    // Gone or out of reach: a read of the user's shares tells which, and a
    // list no longer among them closes its page.
    try {
      co_await deps_.sharing.getSharedWithMeDetails();
    } catch (const std::exception& e) {
      log::error("sharing", "shares not read for a list out of reach", e.what());
    }
    co_return;
  }
  // In place: the list screen and its rows hold this very node.
  *tree_ = std::move(*stored);
  deps_.sharing.takeFetched(*tree_, meta_.ownerId);
  list_->refresh();
}

void SharedListPage::showRights() {
  ListSession session = list_->state().session();
  session.shared = {true, meta_.permissions.canEdit, meta_.permissions.canCreate};
  list_->setSession(std::move(session));
}

void SharedListPage::takeRights(const models::SharePermissions& permissions) {
  meta_.permissions = permissions;
  showRights();
  if (auto* parent = banner_->get_parent()) parent->remove(*banner_);
  banner_ = banner();
  list_->addBanner(*banner_);
  banner_->show_all();
}

void SharedListPage::listsRead(const std::vector<models::SharedListMeta>& lists) {
  const auto it = std::find_if(lists.begin(), lists.end(), [this](const models::SharedListMeta& m) {
    return m.listId == meta_.listId && m.ownerId == meta_.ownerId;
  });
  if (it == lists.end()) return closeRevoked();
  const models::SharePermissions& now = it->permissions;
  if (now == meta_.permissions) return;
  // A change not yet sent can no longer pass: it is said and undone.
  if (meta_.permissions.canEdit && !now.canEdit && unsent() > 0) return becomeReadOnly();
  takeRights(now);
}

// The list is gone from the user's shares: nothing of it stays in view.
void SharedListPage::closeRevoked() {
  auto* shell = widgets::AppShell::of(*this);
  if (closed_ || !shell) return;
  // Nothing kept is sent as the page goes: the rows are no longer the user's to change.
  deps_.sharing.dropKept(meta_.listId);
  meta_.permissions = models::SharePermissions::readOnly();
  widgets::SnackBar bar;
  bar.text = ui::texts().sharedListAccessRevoked();
  snack(*shell, std::move(bar));
  auto& navigator = shell->navigator();
  while (!closed_ && navigator.pop()) {
  }
}

Gtk::Widget* SharedListPage::banner() {
  const auto& t = ui::texts();
  auto* strip = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  strip->set_name("tamlo-shared-by-banner");
  strip->get_style_context()->add_class("tamlo-shared-banner");
  auto* people = Gtk::make_managed<Gtk::Image>();
  people->set_from_icon_name("system-users-symbolic", Gtk::ICON_SIZE_MENU);
  people->get_style_context()->add_class("tamlo-fg-textFaint");
  strip->pack_start(*people, false, false);
  auto* owner = bannerLabel(meta_.ownerEmail.empty() ? t.sharedListsSection()
                                                     : t.sharedByOwner(isolatedOutsideText(meta_.ownerEmail)),
                            "tamlo-shared-banner-text");
  owner->set_xalign(0);
  owner->set_ellipsize(Pango::ELLIPSIZE_END);
  strip->pack_start(*owner, true, true);
  const bool editable = meta_.permissions.canEdit;
  auto* chip = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  chip->set_name(editable ? "tamlo-shared-chip-editable" : "tamlo-shared-chip-read-only");
  chip->get_style_context()->add_class("tamlo-shared-chip");
  auto* chipIcon = Gtk::make_managed<Gtk::Image>();
  chipIcon->set_from_icon_name(editable ? "document-edit-symbolic" : "view-reveal-symbolic",
                               Gtk::ICON_SIZE_MENU);
  chip->pack_start(*chipIcon, false, false);
  chip->pack_start(*bannerLabel(editable ? t.editable() : t.permReadOnly(), "tamlo-shared-chip-text"), false,
                   false);
  chip->set_valign(Gtk::ALIGN_CENTER);
  strip->pack_start(*chip, false, false);
  auto* leaveButton = Gtk::make_managed<Gtk::Button>(t.leaveAction());
  leaveButton->set_name("tamlo-shared-leave");
  leaveButton->set_image_from_icon_name("system-log-out-symbolic", Gtk::ICON_SIZE_MENU);
  leaveButton->set_always_show_image(true);
  leaveButton->set_tooltip_text(t.leaveListTooltip());
  leaveButton->get_style_context()->add_class("tamlo-shared-leave");
  leaveButton->signal_clicked().connect([this] { leave().detach("shared-leave"); });
  strip->pack_start(*leaveButton, false, false);
  return strip;
}

platform::Task<void> SharedListPage::leave() {
  const auto& t = ui::texts();
  auto alive = lifetime_.token();
  const bool confirmed = co_await widgets::showConfirmDialog(
      *this, t.leaveSharedListTitle(), t.leaveSharedListMessage(isolatedOutsideText(meta_.listTitle)),
      t.leaveAction(), std::nullopt, true);
  if (!confirmed || !alive) co_return;
  std::string error;
  try {
    co_await deps_.sharing.leaveSharedList(meta_.id);
  } catch (const std::exception& e) {
    log::error("sharing", "leaving a shared list failed", e.what());
    error = l10n::failureReason(t, e);
  }
  if (!alive) co_return;
  if (!error.empty()) {
    // Still a member: say so rather than look as if it worked.
    widgets::SnackBar bar;
    bar.text = t.errorWithMessage(error);
    co_return snack(*this, std::move(bar));
  }
  if (deps_.onLeft) deps_.onLeft();
}

platform::Task<void> openSharedList(Gtk::Widget& context, SharedListPageDependencies deps,
                                    models::SharedListMeta meta, std::function<void()> onClosed) {
  auto* shell = widgets::AppShell::of(context);
  if (!shell) co_return;
  TodoNodePtr tree = co_await deps.sharing.getSharedListTree(meta.listId, meta.ownerId);
  if (!tree) {
    widgets::SnackBar bar;
    bar.text = ui::texts().openError(isolatedOutsideText(meta.listTitle));
    co_return snack(*shell, std::move(bar));
  }
  // Changes kept and not sent yet show over the fetched rows.
  deps.sharing.takeFetched(*tree, meta.ownerId);
  auto* page = Gtk::make_managed<SharedListPage>(std::move(deps), std::move(meta), std::move(tree));
  // The page is deleted only after its slide, so the mark lands in time.
  shell->navigator().push(page, [page, onClosed = std::move(onClosed)] {
    page->markClosed();
    if (onClosed) onClosed();
  });
  page->show_all();
}

}  // namespace tamlo::sharing
