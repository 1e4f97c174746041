// Team and member pictures by address: a picture that arrives replaces the
// letter; a failed fetch, bytes that are no picture, or no address keep the
// letter, and an address shared by several circles is fetched once.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "models/team_models.h"
#include "support/encoded_pictures.h"
#include "support/gtk_ready.h"
#include "support/run_loop.h"
#include "support/theme_screenshots.h"
#include "teams/team_pickers_widget.h"
#include "teams/team_pictures_gtk.h"

namespace tamlo::teams {
namespace {

using tamlo::testing::drainMainContext;

std::string pngBytes() {
  // A real 40×20 PNG, the one address that decodes to a picture.
  return tamlo::testing::encodedPicture("png", 40, 20, 0xff0000ff);
}

// Fake address service for TeamPictures: it counts every request and can hold answers back until
// released.
struct FakeAddresses {
  std::map<std::string, std::string> bytes;  // missing: the fetch fails
  std::map<std::string, int> fetched;
  std::optional<platform::Completion<void>> gate;  // set: answers wait for it

  TeamPictures::Fetch fetch() {
    return [this](std::string url) -> platform::Task<std::string> {
      // The count rises before the gate is awaited, so a held request is already counted.
      ++fetched[url];
      if (gate) co_await *gate;
      auto it = bytes.find(url);
      // An address missing from the map fails the fetch.
      if (it == bytes.end()) throw std::runtime_error("status 404");
      co_return it->second;
    };
  }
};

class TeamPicturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Avatars are real GTK widgets, so without a display the tests are skipped.
    if (!tamlo::testing::gtkReady()) GTEST_SKIP() << "no display";
    // Besides the one good PNG, there is HTML text, a valid SVG document and an empty body; none
    // of them may replace the letter.
    addresses.bytes = {{"https://h/ok.png", pngBytes()},
                       {"https://h/text.png", "<html>not a picture</html>"},
                       {"https://h/svg.png",
                        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"40\">"
                        "<rect width=\"40\" height=\"40\" fill=\"red\"/></svg>"},
                       {"https://h/empty.png", ""}};
    pictures = std::make_shared<TeamPictures>(addresses.fetch());
  }

  FakeAddresses addresses;
  std::shared_ptr<TeamPictures> pictures;
};

TEST_F(TeamPicturesTest, OnlyAPictureThatLoadsReplacesTheLetter) {
  const struct {
    const char* url;
    bool picture;
  } cases[] = {{"https://h/ok.png", true},
               {"https://h/missing.png", false},
               {"https://h/text.png", false},
               {"https://h/svg.png", false},
               {"https://h/empty.png", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Each case gets a new team and window, but the picture cache is shared. Every address
    // differs, so each case makes its own first fetch.
    models::Team team;
    team.id = "t";
    team.name = "Makers";
    team.avatarUrl = c.url;
    Gtk::Window window;
    auto* avatar = dynamic_cast<PictureAvatar*>(makeTeamAvatar(team, 34, pictures));
    ASSERT_NE(avatar, nullptr);
    window.add(*avatar);
    window.show_all();
    drainMainContext();
    // Each address is requested exactly once, even when the fetch fails.
    EXPECT_EQ(addresses.fetched[c.url], 1);
    EXPECT_EQ(avatar->showsPicture(), c.picture);
    // The visible child is a LetterAvatar exactly when no picture was taken.
    EXPECT_EQ(dynamic_cast<LetterAvatar*>(avatar->get_visible_child()) != nullptr, !c.picture);
    if (c.picture) {
      const char* dir = std::getenv("TAMLO_TEST_BINARY_DIR");
      std::filesystem::create_directories(std::string(dir ? dir : ".") + "/screenshots");
      tamlo::testing::drawWindow(window)->write_to_png(std::string(dir ? dir : ".") +
                                                       "/screenshots/teams-picture-circle.png");
    }
  }
}

TEST_F(TeamPicturesTest, NoAddressOrNoPicturesIsTheLetterWithoutAFetch) {
  models::TeamMember member;
  member.id = "m";
  member.teamId = "t";
  member.invitedEmail = "ute@example.org";
  // Both a missing address and an empty one give a plain LetterAvatar, with no PictureAvatar
  // around it.
  for (const auto& url : {std::optional<std::string>(), std::optional<std::string>("")}) {
    member.avatarUrl = url;
    auto* avatar = makeMemberAvatar(member, 22, pictures);
    EXPECT_NE(dynamic_cast<LetterAvatar*>(avatar), nullptr);
    // These avatars were never placed in a container, so the test deletes them itself.
    delete avatar;
  }
  member.avatarUrl = "https://h/ok.png";
  // Without a picture cache, even a good address gives only the letter.
  auto* letter = makeMemberAvatar(member, 22);
  EXPECT_NE(dynamic_cast<LetterAvatar*>(letter), nullptr);
  delete letter;
  EXPECT_TRUE(addresses.fetched.empty());
}

TEST_F(TeamPicturesTest, AnAddressIsFetchedOnceForEveryCircleAndAGoneCircleIsLeftAlone) {
  models::Team team;
  team.id = "t";
  team.avatarUrl = "https://h/ok.png";
  // Answers are held, so the circles are made and one is deleted while the fetch is still pending.
  addresses.gate.emplace();
  Gtk::Window window;
  Gtk::Box box;
  window.add(box);
  auto* first = dynamic_cast<PictureAvatar*>(makeTeamAvatar(team, 34, pictures));
  // This circle is deleted before the answer arrives, and the answer must not reach it.
  auto* gone = makeTeamAvatar(team, 72, pictures);
  auto* later = dynamic_cast<PictureAvatar*>(makeTeamAvatar(team, 72, pictures));
  ASSERT_TRUE(first && gone && later);
  delete gone;
  box.pack_start(*first);
  box.pack_start(*later);
  window.show_all();
  drainMainContext();
  // While the answer is held, circles keep their letters.
  EXPECT_FALSE(first->showsPicture());
  addresses.gate->resolve();
  drainMainContext();
  // Three circles of one address caused a single request.
  EXPECT_EQ(addresses.fetched["https://h/ok.png"], 1);
  EXPECT_TRUE(first->showsPicture());
  EXPECT_TRUE(later->showsPicture());
  // A circle made after the answer shows the picture at once, from the cache, with no new request.
  auto* cached = dynamic_cast<PictureAvatar*>(makeTeamAvatar(team, 22, pictures));
  ASSERT_NE(cached, nullptr);
  EXPECT_TRUE(cached->showsPicture());
  EXPECT_EQ(addresses.fetched["https://h/ok.png"], 1);
  delete cached;
}

}  // namespace
}  // namespace tamlo::teams
