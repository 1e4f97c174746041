/*
 * Connects the owner and assignee pickers to nodes and to round header buttons. pickAndApplyOwner
 * and pickAndApplyAssignee open a picker, drop the answer if the opening screen was unmapped
 * meanwhile, and pass it to the apply functions. The Then wrappers detach those coroutines and
 * hand the result to a callback. OwnerHeaderButton is an overlay that rebuilds its circle from a
 * face callback on every update, laying a letter avatar over it when the face names a team or
 * member. OwnerFilterButton pops a filter menu built afresh on each tap, while NodeOwnerButton and
 * NodeAssigneeButton pick for one node and redraw after a change.
 */
#include "teams/owner_buttons_widget.h"

#include <memory>

#include "l10n/app_texts.h"
#include "platform/display_text.h"
#include "teams/team_pickers_widget.h"
#include "widgets/page_chrome.h"

namespace tamlo::teams {
namespace {

// False once the screen that opened a sheet is gone or hidden.
std::shared_ptr<bool> watchScreen(Gtk::Widget& context, sigc::connection& connection) {
  // Shared so the unmap handler and the awaiting coroutine see one flag; the handler holds its own
  // reference, so the flag outlives either side.
  auto shown = std::make_shared<bool>(true);
  // Unmap fires both when the screen closes and when it is hidden; callers disconnect once the
  // picker has returned.
  connection = context.signal_unmap().connect([shown] { *shown = false; });
  return shown;
}

const char* iconName(FaceIcon icon) {
  switch (icon) {
    case FaceIcon::filter:
      return "view-sort-descending-symbolic";
    case FaceIcon::person:
      return "avatar-default-symbolic";
    case FaceIcon::personOutline:
      return "system-users-symbolic";
    case FaceIcon::assignee:
      return "contact-new-symbolic";
    case FaceIcon::none:
      break;
  }
  // FaceIcon::none maps to an empty icon name.
  return "";
}

}  // namespace

platform::Task<bool> pickAndApplyOwner(Gtk::Widget& context, TodoNodePtr node, const TeamService& teams,
                                       SettingsService& settings, Pictures pictures) {
  // A null node gives false without opening anything.
  if (!node) co_return false;
  sigc::connection watch;
  auto shown = watchScreen(context, watch);
  // The picker offers the personal choice only when the node may be made personal, and is told the
  // current owner.
  auto choice = co_await showOwnerPicker(context, teams, teams.canMakePrivate(*node), node->ownerTeamId,
                                         std::move(pictures));
  // An answer arriving after the screen was unmapped is dropped, so a pick never changes a node
  // behind a closed or hidden screen.
  if (!*shown) co_return false;
  watch.disconnect();
  // Dismissal or the same owner leave quietly; only a real change that applyOwnerChoice then
  // refuses reaches the snack below.
  if (!choice || choice->teamId == node->ownerTeamId) co_return false;
  if (applyOwnerChoice(*node, choice, teams, settings)) co_return true;
  // The rights changed while the sheet was open, or the row was not ours.
  showSnack(context, ui::texts().ownerChangeDenied());
  co_return false;
}

platform::Task<bool> pickAndApplyAssignee(Gtk::Widget& context, TodoNodePtr node, BackendTeamService& teams,
                                          Pictures pictures) {
  // mayPickAssignee guarantees ownerTeamId is set, which the dereference in the picker call relies
  // on.
  if (!node || !mayPickAssignee(*node)) co_return false;
  sigc::connection watch;
  auto shown = watchScreen(context, watch);
  auto choice =
      co_await showAssigneePicker(context, teams, node->assigneeId, *node->ownerTeamId, std::move(pictures));
  if (!*shown) co_return false;
  watch.disconnect();
  co_return applyAssigneeChoice(*node, choice, teams);
}

namespace {

// The detached coroutine keeps only the addresses of context, teams and settings, so those objects
// must outlive the pick.
platform::Task<void> ownerThen(Gtk::Widget* context, TodoNodePtr node, const TeamService* teams,
                               SettingsService* settings, std::function<void(bool)> after,
                               Pictures pictures) {
  // after runs with the pick's result, false included, so the caller hears back once the pick has
  // finished.
  after(co_await pickAndApplyOwner(*context, std::move(node), *teams, *settings, std::move(pictures)));
}

platform::Task<void> assigneeThen(Gtk::Widget* context, TodoNodePtr node, BackendTeamService* teams,
                                  std::function<void(bool)> after, Pictures pictures) {
  after(co_await pickAndApplyAssignee(*context, std::move(node), *teams, std::move(pictures)));
}

}  // namespace

void pickOwnerThen(Gtk::Widget& context, TodoNodePtr node, const TeamService& teams,
                   SettingsService& settings, std::function<void(bool)> after, Pictures pictures) {
  // Fire and forget: the task is detached under a name and the caller returns at once.
  ownerThen(&context, std::move(node), &teams, &settings, std::move(after), std::move(pictures))
      .detach("owner-pick");
}

void pickAssigneeThen(Gtk::Widget& context, TodoNodePtr node, BackendTeamService& teams,
                      std::function<void(bool)> after, Pictures pictures) {
  assigneeThen(&context, std::move(node), &teams, std::move(after), std::move(pictures))
      .detach("assignee-pick");
}

std::string ownerEntryLabel(const TodoNode& node, const TeamService& teams) {
  const auto& t = ui::texts();
  // The title, ": ", then the second line, for example the personal text for a node without an
  // owning team.
  return t.ownerContextTitle() + ": " + ownerEntryLine(node, teams, t);
}

std::string assigneeEntryLabel(const TodoNode& node, const TeamService& teams) {
  const auto& t = ui::texts();
  // Whenever no member is found, the label shows the nobody text.
  const auto member = teams.memberByUserId(node.ownerTeamId, node.assigneeId);
  return t.assigneeContextTitle() + ": " +
         (member ? isolatedOutsideText(member->displayLabel()) : t.assigneeNobody());
}

// ---- OwnerHeaderButton -----------------------------------------------------

OwnerHeaderButton::OwnerHeaderButton(std::function<Face()> face, std::function<void()> onTap, bool compact,
                                     Pictures pictures)
    : faceOf_(std::move(face)), onTap_(std::move(onTap)), compact_(compact), pictures_(std::move(pictures)) {
  set_name("tamlo-owner-header-button");
  set_valign(Gtk::ALIGN_CENTER);
  // Keeps a parent's show_all from revealing a hidden face; only update sets visibility.
  set_no_show_all(true);
  update();
}

void OwnerHeaderButton::follow(const ChangeNotifier& notifier) {
  // Each followed notifier adds a subscription held in subscriptions_ for the button's life, and
  // every notification rebuilds the face.
  subscriptions_.emplace_back(const_cast<ChangeNotifier&>(notifier), [this] { update(); });
}

void OwnerHeaderButton::update() {
  face_ = faceOf_();
  // Drops the circle and any avatar overlay from the last update before the current face is built.
  for (auto* child : get_children()) Gtk::Container::remove(*child);
  set_visible(face_.visible);
  if (!face_.visible) return;
  widgets::HeaderIconButton::Options o;
  // A face with a letter source draws no icon; the avatar overlay fills the circle instead.
  o.icon = face_.letterSource.empty() ? face_.icon : std::string();
  // Without onTap the circle takes no taps; a disabled face also dims the whole button to half
  // opacity at the end.
  if (face_.enabled && onTap_) o.onTap = [this] { tap(); };
  o.tooltip = face_.tooltip;
  o.active = face_.highlighted;
  o.compact = compact_;
  o.leadingGap = true;
  auto* circle = Gtk::make_managed<widgets::HeaderIconButton>(std::move(o));
  add(*circle);
  circle->show();
  if (!face_.letterSource.empty()) {
    const auto metrics = headerMetrics(compact_);
    // The picture sits in the circle, after the leading gap.
    const int side = static_cast<int>(metrics.iconSize) + 2;
    auto* letter = Gtk::make_managed<LetterAvatar>(face_.letterSource, side,
                                                   face_.semiBoldLetter ? 0.42 : 0.5, face_.semiBoldLetter);
    Gtk::Widget* avatar = withPicture(*letter, side, pictures_, face_.pictureUrl);
    avatar->set_halign(Gtk::ALIGN_START);
    // Centres the avatar in the circle: the leading gap, half the room the avatar leaves in the
    // diameter, plus one; for example, gap 4, diameter 36 and icon 20 give 4 + 7 + 1 = 12.
    avatar->set_margin_start(
        static_cast<int>(metrics.leadingGap + (metrics.buttonDiameter - metrics.iconSize - 2) / 2 + 1));
    add_overlay(*avatar);
    // Pass-through lets presses on the avatar reach the circle underneath, so the picture does not
    // block the tap.
    set_overlay_pass_through(*avatar, true);
    avatar->show_all();
  }
  set_opacity(face_.enabled ? 1.0 : 0.5);
}

void OwnerHeaderButton::tap() {
  // Checks the stored face, so a tap acts on what was last drawn.
  if (face_.visible && face_.enabled && onTap_) onTap_();
}

// ---- OwnerFilterButton -----------------------------------------------------

namespace {

OwnerHeaderButton::Face filterFace(const SettingsService& settings, const TeamService& teams,
                                   bool offerSwitch) {
  const OwnerFilterFace f = ownerFilterFace(settings, teams, ui::texts(), offerSwitch);
  OwnerHeaderButton::Face face;
  face.visible = f.visible;
  face.icon = iconName(f.icon);
  if (f.team) {
    // A team filter shows the team's letter avatar and picture instead of the icon.
    face.letterSource = f.team->name;
    face.pictureUrl = f.team->avatarUrl;
  }
  face.tooltip = f.tooltip;
  face.highlighted = f.highlighted;
  return face;
}

}  // namespace

OwnerFilterButton::OwnerFilterButton(SettingsService& settings, const TeamService& teams, bool compact,
                                     bool offerAssignedSwitch, Pictures pictures)
    : OwnerHeaderButton([&settings, &teams,
                         offerAssignedSwitch] { return filterFace(settings, teams, offerAssignedSwitch); },
                        [this] {
                          // The menu is refilled at each tap, so it shows the current teams and
                          // filter.
                          fillMenu();
                          menu_.popup_at_widget(this, Gdk::GRAVITY_SOUTH_WEST, Gdk::GRAVITY_NORTH_WEST,
                                                nullptr);
                        },
                        compact, std::move(pictures)),
      settings_(settings),
      teams_(teams),
      offerAssignedSwitch_(offerAssignedSwitch) {
  set_name("tamlo-owner-filter");
  menu_.set_name("tamlo-owner-filter-menu");
  // Attaching ties the menu to this button, so it pops up relative to it.
  menu_.attach_to_widget(*this);
  follow(teams);
  // A change in either the team list or the filter setting redraws the button.
  follow(settings);
}

void OwnerFilterButton::addEntry(const std::string& name, Gtk::Widget* leading, const std::string& label,
                                 bool current, std::function<void()> choose) {
  auto* item = Gtk::make_managed<Gtk::MenuItem>();
  item->set_name(name);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  // Each entry row is 40 pixels tall.
  row->set_size_request(-1, 48 - 8);
  auto* slot = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  slot->set_size_request(24, -1);
  // The leading icon or avatar sits centred in a fixed 24-pixel slot, so all labels line up.
  slot->set_center_widget(*leading);
  row->pack_start(*slot, false, false);
  auto* text = Gtk::make_managed<Gtk::Label>(isolatedOutsideText(label));
  text->set_xalign(0);
  text->set_ellipsize(Pango::ELLIPSIZE_END);
  text->set_max_width_chars(32);
  if (current) {
    auto attrs = Pango::AttrList();
    auto weight = Pango::Attribute::create_attr_weight(Pango::WEIGHT_SEMIBOLD);
    attrs.insert(weight);
    text->set_attributes(attrs);
  }
  row->pack_start(*text, true, true);
  // The assigned-only entry shows its state through its checkbox icon, so it gets no tick.
  if (current && name != "tamlo-owner-filter-assigned") {
    auto* tick = Gtk::make_managed<Gtk::Image>();
    tick->set_from_icon_name("object-select-symbolic", Gtk::ICON_SIZE_MENU);
    tick->set_pixel_size(18);
    tick->set_margin_start(8);
    row->pack_start(*tick, false, false);
  }
  item->add(*row);
  item->signal_activate().connect(std::move(choose));
  menu_.append(*item);
}

void OwnerFilterButton::fillMenu() {
  // Entries from the previous popup are removed before the new ones are appended.
  for (auto* child : menu_.get_children()) menu_.remove(*child);
  const auto& t = ui::texts();
  const OwnerFilter current = settings_.ownerFilter();
  auto icon = [](const char* name) {
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(name, Gtk::ICON_SIZE_MENU);
    image->set_pixel_size(20);
    return image;
  };
  auto setFilter = [this](OwnerFilter filter) {
    // Each entry only writes the setting; the button redraws because it follows settings.
    return [this, filter] { settings_.setOwnerFilter(filter); };
  };
  addEntry("tamlo-owner-filter-all", icon("edit-clear-all-symbolic"), t.ownerFilterAll(),
           current.kind() == OwnerFilterKind::all, setFilter(OwnerFilter::all()));
  addEntry("tamlo-owner-filter-mine", icon("avatar-default-symbolic"), t.ownerFilterMine(),
           current.kind() == OwnerFilterKind::mine, setFilter(OwnerFilter::mine()));
  auto divider = [this] {
    auto* line = Gtk::make_managed<Gtk::SeparatorMenuItem>();
    line->set_size_request(-1, 16);
    menu_.append(*line);
  };
  divider();
  for (const models::Team& team : teams_.teams()) {
    // A team entry is current only under a team filter with the same id.
    const bool isCurrent = current.kind() == OwnerFilterKind::team && current.teamId() == team.id;
    addEntry("tamlo-owner-filter-team-" + team.id, makeTeamAvatar(team, 20, pictures()), teamTitle(t, team),
             isCurrent, setFilter(OwnerFilter::forTeam(team.id)));
  }
  if (offerAssignedSwitch_) {
    divider();
    const bool on = settings_.assignedToMeOnly();
    addEntry("tamlo-owner-filter-assigned", icon(on ? "checkbox-checked-symbolic" : "checkbox-symbolic"),
             t.ownerFilterAssignedToMe(), on, [this, on] { settings_.setAssignedToMeOnly(!on); });
  }
  menu_.show_all();
}

// ---- NodeOwnerButton -------------------------------------------------------

namespace {

OwnerHeaderButton::Face nodeOwnerFace(const TodoNodePtr& node, const TeamService& teams) {
  OwnerHeaderButton::Face f;
  // A null node gives the default, hidden face.
  if (!node) return f;
  const OwnerButtonFace o = ownerButtonFace(*node, teams, ui::texts());
  f.visible = o.visible;
  f.icon = "avatar-default-symbolic";
  if (o.team) {
    f.letterSource = o.team->name;
    f.pictureUrl = o.team->avatarUrl;
  }
  f.tooltip = o.tooltip;
  f.highlighted = o.highlighted;
  // A read-only owner stays visible but disabled: no tap, half opacity and the read-only tooltip.
  f.enabled = o.mayChange;
  return f;
}

// Redraws the button and tells its screen once the pick changed the node.
platform::Task<void> redrawAfter(OwnerHeaderButton* button, platform::AliveToken alive,
                                 platform::Task<bool> pick, std::function<void()> onChanged) {
  // The pick runs to its end even if the button is gone; alive prevents a redraw on a destroyed
  // button.
  const bool changed = co_await std::move(pick);
  if (!changed || !alive) co_return;
  button->update();
  if (onChanged) onChanged();
}

}  // namespace

NodeOwnerButton::NodeOwnerButton(TodoNodePtr node, const TeamService& teams, SettingsService& settings,
                                 std::function<void()> onChanged, bool compact, Pictures pictures)
    : OwnerHeaderButton([node, &teams] { return nodeOwnerFace(node, teams); },
                        [this, node, &teams, &settings, onChanged, pictures] {
                          // Each tap takes a fresh token, so a pick outliving the button never
                          // redraws it.
                          redrawAfter(this, lifetime_.token(),
                                      pickAndApplyOwner(*this, node, teams, settings, pictures), onChanged)
                              .detach("owner-button");
                        },
                        compact, pictures) {
  set_name("tamlo-node-owner");
  follow(teams);
}

// ---- NodeAssigneeButton ----------------------------------------------------

namespace {

OwnerHeaderButton::Face nodeAssigneeFace(const TodoNodePtr& node, const TeamService& teams) {
  OwnerHeaderButton::Face f;
  if (!node) return f;
  const AssigneeButtonFace a = assigneeButtonFace(*node, teams, ui::texts());
  f.visible = a.visible;
  f.icon = iconName(FaceIcon::assignee);
  if (a.member) {
    f.letterSource = a.member->displayLabel();
    f.pictureUrl = a.member->avatarUrl;
  }
  // Member letters are not semibold, which also selects 0.5 rather than 0.42 in update.
  f.semiBoldLetter = false;
  f.tooltip = a.tooltip;
  f.highlighted = a.highlighted;
  return f;
}

}  // namespace

NodeAssigneeButton::NodeAssigneeButton(TodoNodePtr node, BackendTeamService& teams,
                                       std::function<void()> onChanged, bool compact, Pictures pictures)
    : OwnerHeaderButton([node, &teams] { return nodeAssigneeFace(node, teams); },
                        [this, node, &teams, onChanged, pictures] {
                          redrawAfter(this, lifetime_.token(),
                                      pickAndApplyAssignee(*this, node, teams, pictures), onChanged)
                              .detach("assignee-button");
                        },
                        compact, pictures) {
  set_name("tamlo-node-assignee");
  follow(teams);
  // Starts loading members for an owned node so the face can find the assignee; follow(teams)
  // redraws it when the service notifies.
  if (node && node->ownerTeamId) teams.ensureMembersLoaded().detach("assignee-members");
}

Gtk::Box* makeNodeOwnerButtons(TodoNodePtr node, BackendTeamService& teams, SettingsService& settings,
                               std::function<void()> onChanged, bool compact, Pictures pictures) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  box->set_name("tamlo-node-owner-buttons");
  // The assignee button's face depends on the owner, so an owner change
  // redraws both.
  auto* assignee = Gtk::make_managed<NodeAssigneeButton>(node, teams, onChanged, compact, pictures);
  auto* owner = Gtk::make_managed<NodeOwnerButton>(
      node, teams, settings,
      [assignee, onChanged] {
        // Redraws the assignee face, which depends on the owner, before the screen hears of the
        // change.
        assignee->update();
        if (onChanged) onChanged();
      },
      compact, pictures);
  box->pack_start(*owner, false, false);
  box->pack_start(*assignee, false, false);
  return box;
}

}  // namespace tamlo::teams
