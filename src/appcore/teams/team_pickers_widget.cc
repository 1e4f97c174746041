/*
 * Builds the shared team widgets: a stylesheet installed once per process, letter or picture
 * avatars, tiles and small labels, and bottom-sheet pickers for an assignee, an owner, a role and
 * a team name. Each picker finds the AppShell from a context widget, fills a box with choice rows
 * and awaits runSheet. A row's click stores its value through SheetAnswer::choose and closes the
 * sheet. The sheet's close callback resolves the picker with whatever was stored, so a dismissed
 * sheet yields an empty answer. Without a shell, every picker returns empty at once.
 */
#include "teams/team_pickers_widget.h"

#include <memory>

#include "l10n/app_texts.h"
#include "platform/display_text.h"
#include "theme/theme_css.h"
#include "widgets/app_shell.h"
#include "widgets/kit_css.h"
#include "widgets/rules/display_name.h"

namespace tamlo::teams {
namespace {

using models::TeamRole;

constexpr const char* kTeamCss = R"(
.tamlo-team-avatar { border-radius: 50%; background-color: @tamlo_surface1; border: 1px solid @tamlo_borderSoft;
  color: @tamlo_textMuted; }
.tamlo-team-tile { border-radius: 10px; background-color: @tamlo_surface2; border: 1px solid @tamlo_borderSoft;
  padding: 10px 12px; }
.tamlo-team-invitation { border-radius: 10px; background-color: @tamlo_surface2;
  border: 1px solid @tamlo_teamVioletBorder; padding: 10px 12px; }
/* The teams' own violet, the same in every theme; its faint tints are the
   theme's (full contrast in the accessible one). */
.tamlo-team-violet { color: #7E57C2; }
.tamlo-team-chevron { color: @tamlo_teamVioletFaint; }
/* A tile that is one button lines up with the cards and keeps only its own
   border: the button adds no padding and no border (the accessible theme
   boxes every button). */
.tamlo-team-tappable { padding: 0; border-width: 0; }
/* The tile's fill would hide the button's own hover: the tile takes it, a
   tint that shows on every theme's surfaces (all black in the accessible one). */
button.tamlo-team-tappable:hover > .tamlo-team-tile { background-image: linear-gradient(@tamlo_overlaySoft, @tamlo_overlaySoft); }
.tamlo-team-sheet { background-color: @tamlo_surface1; border-radius: 12px 12px 0 0; padding: 12px; }
.tamlo-team-heading { font-size: 0.8em; font-weight: 600; letter-spacing: 1px; }
.tamlo-team-row { padding: 6px 4px; }
.tamlo-team-row:disabled { opacity: 0.5; }
.tamlo-team-small { font-size: 0.85em; }
.tamlo-team-medium { font-weight: 500; }
/* The list's invitation strips are dark in every theme: their own colours keep
   their text readable on a light page too. */
.tamlo-invitation-strip { background-color: #1B1710; padding: 10px 8px 6px 22px; }
.tamlo-invitation-strip-icon { color: #FFC947; }
.tamlo-invitation-strip-text { color: rgba(255, 255, 255, 0.7); font-size: 13px; }
.tamlo-invitation-strip button { color: rgba(255, 255, 255, 0.7); background: none; border: none;
  box-shadow: none; padding: 4px 10px; }
.tamlo-invitation-strip button.tamlo-invitation-strip-accept { color: #FFC947; font-weight: 600; }
.tamlo-invitation-strip button:hover { background-color: rgba(255, 255, 255, 0.08); }
.tamlo-invitation-strip button:focus { outline: 1px solid rgba(255, 201, 71, 0.8); }
.tamlo-invitation-strip button:disabled { opacity: 0.5; }
)";

// Runs a sheet until it closes; the value chosen before closing is its answer.
template <typename T>
struct SheetAnswer {
  // SheetAnswer is copied into every click handler and the close callback, so both members are
  // shared pointers: every copy sees the same stored value and the same completion.
  std::shared_ptr<std::optional<T>> chosen = std::make_shared<std::optional<T>>();
  std::shared_ptr<platform::Completion<std::optional<T>>> done =
      std::make_shared<platform::Completion<std::optional<T>>>();

  // The value is stored before the sheet closes, so the close callback finds it whenever it runs.
  void choose(widgets::AppShell& shell, T value) const {
    *chosen = std::move(value);
    shell.closeSheet();
  }
};

template <typename T>
platform::Task<std::optional<T>> runSheet(widgets::AppShell& shell, Gtk::Widget* content,
                                          SheetAnswer<T> answer) {
  content->get_style_context()->add_class("tamlo-team-sheet");
  // The callback's copy of answer keeps the shared state alive until the sheet closes; nothing
  // chosen resolves to an empty optional.
  shell.showSheet(content, [answer] { answer.done->resolve(*answer.chosen); });
  co_return co_await *answer.done;
}

// A list row with a radio mark, a leading part, a title (with a small note
// after it) and a subtitle.
Gtk::Button* choiceRow(bool marked, Gtk::Widget* leading, const std::string& title,
                       const std::string& subtitle, bool enabled, const std::string& note = "") {
  // A non-empty note goes beside the title on one baseline-aligned line; a subtitle goes below. A
  // disabled row stays in the list but is insensitive and drawn at half opacity by the
  // tamlo-team-row rule.
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->set_relief(Gtk::RELIEF_NONE);
  button->get_style_context()->add_class("tamlo-team-row");
  button->get_style_context()->add_class(ui::kCssSheetRow);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  auto* mark = Gtk::make_managed<Gtk::Image>();
  mark->set_from_icon_name(marked ? "radio-checked-symbolic" : "radio-symbolic", Gtk::ICON_SIZE_BUTTON);
  row->pack_start(*mark, false, false);
  if (leading) row->pack_start(*leading, false, false);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  auto* name = Gtk::make_managed<Gtk::Label>(isolatedOutsideText(title));
  name->set_xalign(0);
  name->set_ellipsize(Pango::ELLIPSIZE_END);
  // A list row, not a text button: body text, not the accent.
  name->get_style_context()->add_class("tamlo-fg-textStrong");
  if (note.empty()) {
    texts->pack_start(*name, false, false);
  } else {
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    line->pack_start(*name, false, false);
    auto* small = makeSmallLabel(note);
    small->set_name("tamlo-choice-note");
    small->set_valign(Gtk::ALIGN_BASELINE);
    name->set_valign(Gtk::ALIGN_BASELINE);
    line->pack_start(*small, false, false);
    texts->pack_start(*line, false, false);
  }
  if (!subtitle.empty()) texts->pack_start(*makeSmallLabel(subtitle), false, false);
  row->pack_start(*texts, true, true);
  button->add(*row);
  button->set_sensitive(enabled);
  return button;
}

widgets::AppShell* shellOf(Gtk::Widget& context) {
  return widgets::AppShell::of(context);
}

}  // namespace

// The static flag adds the provider on the first avatar or tile only. One level above application
// priority lets these rules win over providers added at plain application priority.
void installTeamCss() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data(kTeamCss);
  Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), provider,
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

LetterAvatar::LetterAvatar(const std::string& text, int size, double fontFactor, bool semiBold)
    : letter_(avatarLetter(ui::texts(), text)) {
  installTeamCss();
  get_style_context()->add_class("tamlo-team-avatar");
  set_size_request(size, size);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  auto attrs = Pango::AttrList();
  // Pixels to points at 96 dots per inch.
  auto font = Pango::Attribute::create_attr_size(static_cast<int>(size * fontFactor * 0.75 * PANGO_SCALE));
  attrs.insert(font);
  if (semiBold) {
    auto weight = Pango::Attribute::create_attr_weight(Pango::WEIGHT_SEMIBOLD);
    attrs.insert(weight);
  }
  set_attributes(attrs);
  set_text(letter_);
}

Gtk::Widget* withPicture(LetterAvatar& letter, int size, const std::shared_ptr<TeamPictures>& pictures,
                         const std::optional<std::string>& url) {
  // With no picture service, no address or an empty address, the bare letter avatar is the result;
  // otherwise the letter is handed to a PictureAvatar that wraps it.
  if (!pictures || !url || url->empty()) return &letter;
  return Gtk::make_managed<PictureAvatar>(letter, size, pictures, *url);
}

Gtk::Widget* makeTeamAvatar(const models::Team& team, int size,
                            const std::shared_ptr<TeamPictures>& pictures) {
  // Team avatars use a smaller semibold letter (0.42 of the size); member avatars use a plain one
  // at half the size.
  return withPicture(*Gtk::make_managed<LetterAvatar>(team.name, size, 0.42, true), size, pictures,
                     team.avatarUrl);
}

Gtk::Widget* makeMemberAvatar(const models::TeamMember& member, int size,
                              const std::shared_ptr<TeamPictures>& pictures) {
  return withPicture(*Gtk::make_managed<LetterAvatar>(member.displayLabel(), size, 0.5, false), size,
                     pictures, member.avatarUrl);
}

void showSnack(Gtk::Widget& context, const std::string& text) {
  auto* shell = widgets::AppShell::of(context);
  // With no shell above the widget, the message is dropped silently.
  if (!shell) return;
  widgets::SnackBar bar;
  bar.text = text;
  shell->snackBars().show(std::move(bar));
}

Gtk::Box* makeTile() {
  installTeamCss();
  auto* tile = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  tile->get_style_context()->add_class("tamlo-team-tile");
  return tile;
}

Gtk::Label* makeSmallLabel(const std::string& text, const char* role) {
  auto* label = Gtk::make_managed<Gtk::Label>(widgets::displayText(text));
  label->set_xalign(0);
  label->set_line_wrap(true);
  label->get_style_context()->add_class("tamlo-team-small");
  label->get_style_context()->add_class(role);
  return label;
}

Gtk::Label* makeHeading(const std::string& text) {
  // The heading is a small label with extra weight and spacing from the heading class.
  auto* label = makeSmallLabel(text);
  label->get_style_context()->add_class("tamlo-team-heading");
  return label;
}

// Members are fetched fresh from the service, not taken from the caller. The answer tells two
// cases apart: an AssigneeChoice without an id means the user picked nobody, while an empty
// optional means the sheet was dismissed or the screen went away.
platform::Task<std::optional<AssigneeChoice>> showAssigneePicker(Gtk::Widget& context,
                                                                 BackendTeamService& teams,
                                                                 std::optional<std::string> currentUserId,
                                                                 std::string teamId,
                                                                 std::shared_ptr<TeamPictures> pictures) {
  auto* shell = shellOf(context);
  if (!shell) co_return std::nullopt;
  // The screen may go while the members load.
  auto alive = std::make_shared<bool>(true);
  // The flag is shared because the unmap handler may run after this frame is suspended; once the
  // context is unmapped during the load, no sheet is built.
  auto watch = context.signal_unmap().connect([alive] { *alive = false; });
  std::vector<models::TeamMember> members = co_await teams.membersOf(teamId);
  if (!*alive) co_return std::nullopt;
  watch.disconnect();
  const auto& texts = ui::texts();
  const auto me = teams.cachedProfileId();
  SheetAnswer<AssigneeChoice> answer;
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  box->set_name("tamlo-assignee-sheet");
  box->pack_start(*makeHeading(texts.assigneePickTitle()), false, false);
  // The nobody row is marked when there is no current assignee.
  auto* nobody = choiceRow(!currentUserId, nullptr, texts.assigneeNobody(), "", true);
  nobody->set_name("tamlo-assignee-nobody");
  nobody->signal_clicked().connect([shell, answer] { answer.choose(*shell, AssigneeChoice{}); });
  box->pack_start(*nobody, false, false);
  for (const models::TeamMember& m : assigneeCandidates(members, me)) {
    // A member without a display name, or with an empty one, is listed by the invited address.
    std::string name = m.displayName && !m.displayName->empty() ? *m.displayName : m.invitedEmail;
    auto* row = choiceRow(currentUserId == m.userId, makeMemberAvatar(m, 22, pictures), name, "", true,
                          m.userId == me ? texts.assigneeMe() : "");
    // Each row's widget name carries the user id, or ends in nothing for a member without one.
    row->set_name("tamlo-assignee-" + m.userId.value_or(""));
    row->signal_clicked().connect(
        [shell, answer, id = m.userId] { answer.choose(*shell, AssigneeChoice{id}); });
    box->pack_start(*row, false, false);
  }
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // The scroller grows to the list's natural height and scrolls only beyond it, so a short list
  // takes no extra room.
  scroller->set_propagate_natural_height(true);
  scroller->add(*box);
  co_return co_await runSheet(*shell, scroller, answer);
}

platform::Task<std::optional<OwnerChoice>> showOwnerPicker(Gtk::Widget& context, const TeamService& teams,
                                                           bool mayMakePrivate,
                                                           std::optional<std::string> currentTeamId,
                                                           std::shared_ptr<TeamPictures> pictures) {
  auto* shell = shellOf(context);
  if (!shell) co_return std::nullopt;
  const auto& texts = ui::texts();
  SheetAnswer<OwnerChoice> answer;
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  box->set_name("tamlo-owner-sheet");
  box->pack_start(*makeHeading(texts.ownerPickTitle()), false, false);
  // Rows, their marks and whether each is enabled come from ownerRows. A row without a team id is
  // the private choice, and picking it gives an OwnerChoice with no id.
  for (const OwnerRow& r : ownerRows(teams, texts, mayMakePrivate, currentTeamId)) {
    Gtk::Widget* leading = nullptr;
    if (r.teamId) {
      // A team avatar is shown only when the id resolves to a known team; otherwise the row has no
      // leading part.
      if (auto team = teams.teamById(r.teamId)) leading = makeTeamAvatar(*team, 22, pictures);
    }
    auto* row = choiceRow(r.marked, leading, r.title, r.subtitle, r.enabled);
    row->set_name(r.teamId ? "tamlo-owner-team-" + *r.teamId : std::string("tamlo-owner-private"));
    row->signal_clicked().connect([shell, answer, id = r.teamId] { answer.choose(*shell, OwnerChoice{id}); });
    box->pack_start(*row, false, false);
  }
  co_return co_await runSheet(*shell, box, answer);
}

platform::Task<std::optional<TeamRole>> showRolePicker(Gtk::Widget& context,
                                                       std::optional<TeamRole> current) {
  auto* shell = shellOf(context);
  if (!shell) co_return std::nullopt;
  const auto& texts = ui::texts();
  SheetAnswer<TeamRole> answer;
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  // The three roles are listed in this fixed order, each with its hint, and the current role is
  // marked.
  for (TeamRole role : {TeamRole::admin, TeamRole::member, TeamRole::observer}) {
    auto* row = choiceRow(current == role, nullptr, roleLabel(texts, role), roleHint(texts, role), true);
    row->set_name(std::string("tamlo-role-") + std::string(models::teamRoleName(role)));
    row->signal_clicked().connect([shell, answer, role] { answer.choose(*shell, role); });
    box->pack_start(*row, false, false);
  }
  co_return co_await runSheet(*shell, box, answer);
}

platform::Task<std::optional<std::string>> showTeamNameDialog(Gtk::Widget& context, std::string initialName,
                                                              std::string title) {
  auto* shell = shellOf(context);
  if (!shell) co_return std::nullopt;
  const auto& texts = ui::texts();
  SheetAnswer<std::string> answer;
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  auto* heading = Gtk::make_managed<Gtk::Label>(isolatedOutsideText(title));
  heading->set_xalign(0);
  heading->get_style_context()->add_class(theme::kCssDialogTitle);
  box->pack_start(*heading, false, false);
  box->pack_start(*makeSmallLabel(texts.teamsNameLabel()), false, false);
  auto* entry = Gtk::make_managed<Gtk::Entry>();
  entry->set_name("tamlo-team-name");
  entry->set_text(initialName);
  // Enter in the entry runs submit through the activate signal below instead of activating a
  // default button.
  entry->set_activates_default(false);
  box->pack_start(*entry, false, false);
  auto* error = makeSmallLabel(texts.teamsNameEmpty(), "tamlo-fg-destructive");
  // The error stays hidden when the sheet is shown as a whole; only an empty submit reveals it.
  error->set_no_show_all(true);
  box->pack_start(*error, false, false);
  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  buttons->set_halign(Gtk::ALIGN_END);
  auto* cancel = Gtk::make_managed<Gtk::Button>(texts.cancel());
  auto* save = Gtk::make_managed<Gtk::Button>(texts.save());
  save->set_name("tamlo-team-name-save");
  for (auto* b : {cancel, save}) {
    b->get_style_context()->add_class(theme::kCssTextButton);
    buttons->pack_start(*b, false, false);
  }
  box->pack_start(*buttons, false, false);
  auto submit = [shell, answer, entry, error] {
    const std::string text = entry->get_text();
    // Spaces, tabs, CR and LF are trimmed from both ends: "  Crew \n" gives first 2 and last 5, so
    // substr(2, 4) yields "Crew". Text made only of these characters shows the error and keeps the
    // sheet open.
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
      error->show();
      return;
    }
    answer.choose(*shell, text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
  };
  save->signal_clicked().connect(submit);
  entry->signal_activate().connect(submit);
  // Cancel closes without storing anything, so the dialog resolves empty.
  cancel->signal_clicked().connect([shell] { shell->closeSheet(); });
  // Focus moves to the entry each time it is mapped, so typing works at once.
  entry->signal_map().connect([entry] { entry->grab_focus(); });
  co_return co_await runSheet(*shell, box, answer);
}

}  // namespace tamlo::teams
