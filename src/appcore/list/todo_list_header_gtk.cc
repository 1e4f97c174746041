// The list page's header band: logo, buttons by width, the narrow overflow
// menu and the search bar. Every choice comes from list/list_header.
#include "l10n/app_texts.h"
#include "list/list_header.h"
#include "list/todo_list_page.h"
#include "pickers/gradient_color_sheet.h"
#include "settings/settings_service.h"
#include "teams/owner_buttons_widget.h"
#include "theme/theme_css.h"
#include "widgets/app_assets.h"
#include "widgets/entry_hint.h"
#include "widgets/velkanstrom_tamlo_logo.h"

namespace tamlo {

void TodoListPage::buildHeaderChrome() {
  // Only the root page gets the logo. The header buttons go at the far end, and the search bar
  // waits hidden inside its painted band.
  if (state_->isRoot()) {
    logoBox_.set_name("tamlo-list-logo");
    logoBox_.set_visible_window(false);
    logoBox_.set_valign(Gtk::ALIGN_CENTER);
    // The logo draws in a window of its own: the box must lie above it to hear taps.
    logoBox_.set_above_child(true);
    // The release handler returns true for every button, so no release on the logo reaches widgets
    // below; only button 1 taps it.
    logoBox_.signal_button_release_event().connect([this](GdkEventButton* e) {
      if (e->button == 1) tapLogo();
      return true;
    });
    header_.pack_start(logoBox_, false, false);
    // Moving the box to position 0 makes the logo lead the header even when other children were
    // packed at the start before it.
    header_.reorder_child(logoBox_, 0);
  }
  headerButtons_.set_name("tamlo-list-header-buttons");
  header_.pack_end(headerButtons_, false, false);

  searchBar_.set_name("tamlo-list-search-bar");
  searchBar_.set_margin_start(14);
  searchBar_.set_margin_end(14);
  searchBar_.set_margin_top(6);
  searchBar_.set_margin_bottom(10);
  searchEntry_.set_name("tamlo-list-search");
  searchEntry_.set_placeholder_text(ui::texts().searchHint());
  searchEntry_.set_icon_from_icon_name("system-search-symbolic", Gtk::ENTRY_ICON_PRIMARY);
  // Each edit pushes the whole text into the state, which ignores text equal to the current query.
  searchEntry_.signal_changed().connect([this] { state_->setSearchQuery(searchEntry_.get_text()); });
  // Connected with after = false, so Escape closes the search before the entry's own key handling
  // sees it. Every other key returns false and reaches the entry as usual.
  searchEntry_.signal_key_press_event().connect(
      [this](GdkEventKey* e) {
        if (e->keyval != GDK_KEY_Escape) return false;
        state_->toggleSearch();
        return true;
      },
      false);
  searchClose_.set_name("tamlo-list-search-close");
  searchClose_.set_relief(Gtk::RELIEF_NONE);
  searchClose_.set_focus_on_click(false);
  searchClose_.set_image_from_icon_name("window-close-symbolic");
  searchClose_.signal_clicked().connect([this] { state_->toggleSearch(); });
  auto* searchField = Gtk::make_managed<widgets::EntryHint>(searchEntry_);
  searchField->show();
  searchBar_.pack_start(*searchField, true, true);
  searchBar_.pack_start(searchClose_, false, false);
  // With no_show_all, a show_all on an ancestor leaves the bar hidden; only updateHeader sets its
  // visibility, from the state's searchOpen.
  searchBar_.set_no_show_all(true);
  // The band holds the bar with its margins, so that its colour fills them too.
  searchBand_.set_name("tamlo-list-search-band");
  searchBand_.set_app_paintable(true);
  searchBand_.signal_draw().connect(
      [this](const Cairo::RefPtr<Cairo::Context>& cr) {
        const uint32_t c = searchBandColor_;
        // Splits a 0xRRGGBB value into three channels. For example, 0x3366CC gives 0x33/255 = 0.2
        // red, 0x66/255 = 0.4 green and 0xCC/255 = 0.8 blue.
        cr->set_source_rgb(((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0);
        // A window-less box is not clipped to itself: fill its own area only.
        cr->rectangle(0, 0, searchBand_.get_allocated_width(), searchBand_.get_allocated_height());
        cr->fill();
        // Returning false lets the bar and its children draw on top of the fill.
        return false;
      },
      false);
  searchBand_.pack_start(searchBar_, false, false);
  listPane_.pack_start(searchBand_, false, false);
  listPane_.reorder_child(searchBand_, 1);
}

void TodoListPage::updateHeader() {
  // Until a width has been recorded (width_ is 0 or less), the plan assumes an 800-pixel window.
  const double width = width_ > 0 ? widgets::windowWidthOf(*this) : 800;
  const auto& s = *state_;
  // The signature packs the width and one letter per flag, upper case when set. For example, an
  // 800-wide window with only search open gives "800Sfioypale". The buttons are torn down and
  // rebuilt only when this string changes, not on every state change.
  const std::string signature =
      std::to_string(static_cast<int>(width)) + (s.searchOpen() ? "S" : "s") +
      (s.favoritesOnly() ? "F" : "f") + (s.signedIn() ? "I" : "i") + (s.online() ? "O" : "o") +
      (s.syncing() ? "Y" : "y") + (s.pendingInvitations() ? "P" : "p") + (s.canAddHere() ? "A" : "a") +
      (s.profileLoaded() ? "L" : "l") + (s.node() && s.canEdit(*s.node()) ? "E" : "e");
  if (signature != headerSignature_) fillHeaderButtons(signature);
  if (s.searchOpen() != searchBar_.get_visible()) {
    // The field or its × had the keys, or nobody had: the list takes them.
    auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
    Gtk::Widget* focus = window ? window->get_focus() : nullptr;
    // Focus is read before the bar is hidden, because hiding the field moves the focus away and
    // the check would then see the wrong widget.
    const bool hadKeys = !focus || focus->is_ancestor(searchBar_);
    searchBar_.set_visible(s.searchOpen());
    // The bar's no_show_all keeps its children from being shown along with it, so the entry and
    // the close button are shown directly.
    searchEntry_.set_visible(true);
    searchClose_.set_visible(true);
    if (s.searchOpen()) {
      searchEntry_.grab_focus();
    } else {
      // Clearing the text fires the changed signal with "", which setSearchQuery ignores because
      // toggleSearch has already cleared the query.
      searchEntry_.set_text("");
      // The hidden field leaves the keyboard to nobody: the list takes it back.
      if (hadKeys) grab_focus();
    }
  }
}

void TodoListPage::addHeaderButton(const std::string& name, widgets::HeaderIconButton::Options options) {
  options.leadingGap = true;  // each button fills its slot of the row
  auto* button = Gtk::make_managed<widgets::HeaderIconButton>(std::move(options));
  button->set_name(name);
  headerButtons_.pack_start(*button, false, false);
  button->show();
}

void TodoListPage::fillHeaderButtons(const std::string& signature) {
  // The signature is stored first, so updateHeader sees this layout as current. Every old child is
  // removed before the plan's buttons are packed in plan order.
  headerSignature_ = signature;
  for (auto* child : headerButtons_.get_children()) headerButtons_.remove(*child);
  const auto& s = *state_;
  const double width = width_ > 0 ? widgets::windowWidthOf(*this) : 800;
  const auto plan = planHeader({width, s.isRoot(), s.signedIn(), s.online(), s.canAddHere()});
  const bool compact = plan.metrics.compact;
  const auto& t = ui::texts();
  // Any earlier logo leaves the box before the loop, so logo_ stays null when the new plan has no
  // logo slot.
  if (logo_) {
    logoBox_.remove();
    logo_ = nullptr;
  }
  for (const auto button : plan.buttons) {
    switch (button) {
      case HeaderButton::logo: {
        const auto view = logoView(t, s.signedIn(), s.online(), s.syncing());
        auto* logo = Gtk::make_managed<widgets::VelkanstromTamloLogo>(plan.logoSize, view.greyed);
        logo->setSyncRing(view.syncRing);
        logoBox_.add(*logo);
        logoBox_.set_tooltip_text(view.tooltip);
        // The margin after the logo comes from the plan's gap after the leading item, keeping the
        // logo apart from what follows it.
        logoBox_.set_margin_end(static_cast<int>(plan.gapAfterLead));
        logo->show();
        logo_ = logo;
        break;
      }
      case HeaderButton::search:
        addHeaderButton(
            "tamlo-list-search-button",
            {s.searchOpen() ? widgets::kSearchOffIcon : "system-search-symbolic",
             [this] { state_->toggleSearch(); }, s.searchOpen() ? t.tooltipSearchClose() : t.tooltipSearch(),
             s.searchOpen(), compact});
        break;
      case HeaderButton::favorites:
        addHeaderButton(
            "tamlo-list-favorites",
            {s.favoritesOnly() ? "starred-symbolic" : "non-starred-symbolic",
             [this] { state_->toggleFavoritesOnly(); },
             s.favoritesOnly() ? t.tooltipShowAll() : t.tooltipFavoritesOnly(), s.favoritesOnly(), compact});
        break;
      case HeaderButton::color:
        addHeaderButton("tamlo-list-color", {"applications-graphics-symbolic", [this] { pickListColor(); },
                                             t.tooltipColor(), false, compact});
        break;
      case HeaderButton::account: {
        const auto view = accountButtonView(t, s.signedIn(), s.pendingInvitations());
        addHeaderButton("tamlo-list-account",
                        {view.outlined ? "avatar-default-symbolic" : "system-users-symbolic",
                         [this] { openAccountPage(); }, view.tooltip, view.active, compact, view.badge});
        break;
      }
      case HeaderButton::overflow:
        addHeaderButton("tamlo-list-overflow",
                        {"view-more-horizontal-symbolic", [this] { showOverflowMenu(); }, t.accountTitle(),
                         false, compact});
        break;
      case HeaderButton::actionsBar: {
        // The bar's inputs come from the page state. canMove is false on the root page, whose node
        // pointer is the root itself.
        ListActionInputs in;
        in.favoritesOnly = s.favoritesOnly();
        in.profileLoaded = s.profileLoaded() && s.signedIn();
        in.canShowMailAddress = s.canShowListMailAddress();
        in.canEdit = s.node() && s.canEdit(*s.node());
        in.canMove = s.node() != s.root();
        in.canAddHere = false;  // the page's own add button stays pinned beside the bar
        std::vector<HeaderAction> actions;
        for (const auto& a : listActions(t, in)) {
          std::function<void()> tap;
          if (a.action == ListAction::favorites) tap = [this] { state_->toggleFavoritesOnly(); };
          if (a.action == ListAction::color) tap = [this] { pickListColor(); };
          if (a.action == ListAction::share && deps_.openShareSettings)
            tap = [this] { deps_.openShareSettings(state_->node()); };
          if (a.action == ListAction::move) tap = [this] { showMovePicker(state_->node()); };
          if (a.action == ListAction::mailAddress && state_->ports().mail.showAddress)
            tap = [this] { state_->ports().mail.showAddress(state_->node()); };
          if (!tap) continue;  // share and mail need their services
          // Only share, move and mail address get a widget name; the other actions pass an empty
          // one.
          actions.push_back({a.icon, a.tooltip, tap, a.active, a.pinned,
                             a.action == ListAction::share         ? "tamlo-list-share"
                             : a.action == ListAction::move        ? "tamlo-list-move"
                             : a.action == ListAction::mailAddress ? "tamlo-list-mail-address"
                                                                   : ""});
        }
        auto* bar = Gtk::make_managed<widgets::HeaderActionsBar>(
            std::move(actions), listBarWidth(plan.metrics, width) - plan.metrics.headerButtonSlot, compact);
        bar->set_name("tamlo-list-actions");
        headerButtons_.pack_start(*bar, false, false);
        bar->show_all();
        break;
      }
      case HeaderButton::owner:
        addOwnerButton(compact);
        break;
      default:
        break;  // back, offline chip and add live elsewhere on the band
    }
  }
}

// The root filters by owner; a pushed page shows its list's owner. Both
// follow the team service themselves, so teams loading late show them.
void TodoListPage::addOwnerButton(bool compact) {
  Gtk::Widget* button = nullptr;
  // The root page adds a filter by owner. A pushed page with a node adds that node's owner button,
  // and a page with neither adds nothing.
  if (state_->isRoot()) {
    button = Gtk::make_managed<teams::OwnerFilterButton>(deps_.settings, deps_.teams, compact, false,
                                                         deps_.teamPictures);
  } else if (state_->node()) {
    button = Gtk::make_managed<teams::NodeOwnerButton>(
        state_->node(), deps_.teams, deps_.settings, [this] { afterPick_(true); }, compact,
        deps_.teamPictures);
    // It still shows the owner on a page the user may not change.
    button->set_sensitive(state_->offersOwnerChange(*state_->node()));
  }
  if (button) headerButtons_.pack_start(*button, false, false);
}

void TodoListPage::showOverflowMenu() {
  // The menu is refilled on each opening from the current favourites and sign-in flags, so its
  // labels match the state at that moment.
  for (auto* child : overflowMenu_.get_children()) overflowMenu_.remove(*child);
  for (const auto& item : overflowItems(ui::texts(), state_->favoritesOnly(), state_->signedIn())) {
    auto* entry = Gtk::make_managed<Gtk::MenuItem>(item.label);
    const auto which = item.entry;
    // Each item's entry value is copied into its handler, which runs long after this loop has
    // ended.
    entry->signal_activate().connect([this, which] {
      if (which == OverflowEntry::favorites) state_->toggleFavoritesOnly();
      if (which == OverflowEntry::color) pickListColor();
      if (which == OverflowEntry::account) openAccountPage();
    });
    overflowMenu_.append(*entry);
  }
  overflowMenu_.show_all();
  // The menu is attached to the buttons box only on the first opening; later openings reuse that
  // attachment.
  if (!overflowMenu_.get_attach_widget()) overflowMenu_.attach_to_widget(headerButtons_);
  // The menu's top-right corner is placed at the box's bottom-right corner, so it drops below the
  // buttons with its right edge aligned to theirs.
  overflowMenu_.popup_at_widget(&headerButtons_, Gdk::GRAVITY_SOUTH_EAST, Gdk::GRAVITY_NORTH_EAST, nullptr);
}

void TodoListPage::tapLogo() {
  // logoView decides the tap from the signed-in, online and syncing flags. The resync road runs
  // only when a hook is set; every other case opens the account page.
  if (logoView(ui::texts(), state_->signedIn(), state_->online(), state_->syncing()).tap == LogoTap::resync) {
    if (onResync_) onResync_();
  } else {
    openAccountPage();
  }
}

void TodoListPage::openAccountPage() {
  if (deps_.openAccountPage) deps_.openAccountPage();
}

void TodoListPage::pickListColor() {
  pickColorOf(state_->node());
}

void TodoListPage::pickColorOf(const TodoNodePtr& node) {
  if (!node) return;
  // The page's own list goes through the state: the root's colour is the
  // theme, which the root page pushes and saves by itself.
  const bool ownList = node == state_->node();
  pickers::showGradientColorPicker(
      *this, pickers::gradientSheetArgsFor(*node),
      [this, alive = lifetime_.token(), node, ownList](std::optional<pickers::GradientPickResult> result) {
        if (!result || !alive) return;
        if (!ownList) {
          // A node that is not the page's own list is coloured in place and handed to afterPick_,
          // bypassing the state's colour handling.
          pickers::applyGradientPick(*node, *result);
          afterPick_(true);
          return;
        }
        // The pick's preset index and custom top and bottom colours fill the PickedColor's
        // themeIndex, top and bottom, in that order.
        state_->applyPickedColor({result->presetIndex, result->customTop, result->customBottom});
        refresh();
      });
}

}  // namespace tamlo
