/*
 * Builds the account page's teams block from the injected dependencies. The attachment owns one
 * shared picture cache, created from the fetch function. Each section made from it receives that
 * cache, the team service, the user id getter and a picker that returns a chosen image's bytes and
 * base name.
 */
#include "teams/teams_attach_gtk.h"

#include "platform/log.h"
#include "teams/teams_section_widget.h"

namespace tamlo::teams {

std::unique_ptr<TeamsAttachment> attachTeams(TeamsAttachDependencies deps) {
  return std::make_unique<TeamsAttachment>(std::move(deps));
}

TeamsAttachment::TeamsAttachment(TeamsAttachDependencies deps)
    : deps_(std::move(deps)), pictures_(std::make_shared<TeamPictures>(deps_.fetchPicture)) {}

Gtk::Widget* TeamsAttachment::makeSection() {
  TeamsSectionDependencies deps{
      .teams = deps_.teams,
      .currentUserId = deps_.currentUserId,
      .pickPicture = [this] { return pickPicture(); },
      .pictures = pictures_,
  };
  return Gtk::make_managed<TeamsSection>(std::move(deps), deps_.onJoined);
}

platform::Task<std::optional<std::pair<std::string, std::string>>> TeamsAttachment::pickPicture() {
  const auto path = co_await deps_.pickImagePath();
  if (!path) co_return std::nullopt;
  // One byte past the section's limit is enough for it to refuse the file.
  constexpr gsize kReadAtMost = 5 * 1024 * 1024 + 1;
  std::string bytes;
  try {
    auto file = Gio::File::create_for_path(*path);
    auto stream = file->read();
    bytes.resize(kReadAtMost);
    gsize got = 0;
    stream->read_all(bytes.data(), bytes.size(), got);
    // Shrinks the buffer to what was actually read, so a short file carries no trailing zero
    // bytes.
    bytes.resize(got);
  } catch (const Glib::Error& e) {
    log::line("teams", "picture not read: " + e.what().raw());
    co_return std::nullopt;
  }
  co_return std::make_pair(std::move(bytes), Glib::path_get_basename(*path));
}

}  // namespace tamlo::teams
