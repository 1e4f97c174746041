// The note author's picture: which addresses end in a picture and which in
// the person placeholder, and one lookup per author for a page's separators,
// with a fake address source and fetcher.
#include "detail/author_avatar_widget.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>

#include "richtext/rich_text_widget.h"
#include "support/encoded_pictures.h"
#include "support/gtk_ready.h"
#include "support/run_loop.h"

namespace tamlo::detail {
namespace {

// A 1×1 PNG.
std::string pngBytes() {
  gsize n = 0;
  // Returns a newly allocated buffer and writes its length to n. The length is passed on to
  // std::string so that zero bytes survive, and g_free releases the buffer.
  guchar* raw = g_base64_decode(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==", &n);
  std::string bytes(reinterpret_cast<char*>(raw), n);
  g_free(raw);
  return bytes;
}

// A fake address source: it maps author ids to addresses and records each id asked for, in order;
// an unknown id yields nullopt.
class Addresses : public AvatarSource {
 public:
  std::map<std::string, std::string> urls;
  std::vector<std::string> asked;
  platform::Task<std::optional<std::string>> fetchAvatarUrlFor(std::string userId) override {
    asked.push_back(userId);
    const auto it = urls.find(userId);
    co_return it == urls.end() ? std::nullopt : std::optional(it->second);
  }
};

TEST(AuthorAvatar, APictureOnlyWhenTheAddressGivesAReadableImage) {
  if (!testing::gtkReady()) GTEST_SKIP() << "no display";
  Addresses addresses;
  // The "svg" and "bmp" addresses end in .png, but fetch returns other formats for them, so the
  // ending of an address cannot decide the look.
  addresses.urls = {{"png", "https://x/png"},
                    {"junk", "https://x/junk"},
                    {"gone", "https://x/gone"},
                    {"svg", "https://x/avatar.png"},
                    {"bmp", "https://x/renamed.png"}};
  auto images = std::make_shared<richtext::ImageServices>();
  images->fetch = [](std::string url) -> platform::Task<std::string> {
    if (url == "https://x/png") co_return pngBytes();
    if (url == "https://x/junk") co_return std::string("<html>not a picture</html>");
    // The toolkit's loaders read both of these; a profile picture is never either.
    if (url == "https://x/avatar.png")
      co_return std::string(
          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\">"
          "<rect width=\"16\" height=\"16\" fill=\"red\"/></svg>");
    if (url == "https://x/renamed.png") co_return testing::encodedPicture("bmp", 4, 4, 0x00ff00ff);
    throw std::runtime_error("status 404");
  };
  struct Case {
    std::optional<std::string> author;
    AuthorAvatar::Look look;
  };
  // Only "png" should become a picture. "nobody" has no address, and nullopt and "" stand for no
  // author.
  const Case cases[] = {{"png", AuthorAvatar::Look::picture},       {"junk", AuthorAvatar::Look::person},
                        {"gone", AuthorAvatar::Look::person},       {"svg", AuthorAvatar::Look::person},
                        {"bmp", AuthorAvatar::Look::person},        {"nobody", AuthorAvatar::Look::person},
                        {std::nullopt, AuthorAvatar::Look::person}, {"", AuthorAvatar::Look::person}};
  for (const auto& c : cases) {
    // A fresh AuthorPictures for each case, so no result carries over from one case to the next.
    AuthorAvatar avatar(std::make_shared<AuthorPictures>(addresses, images), c.author);
    // Spins the main loop until the look leaves pending, for at most 5000 ms.
    ASSERT_TRUE(testing::spinUntil([&] { return avatar.look() != AuthorAvatar::Look::pending; }, 5000));
    EXPECT_EQ(avatar.look(), c.look) << c.author.value_or("(none)");
  }
  // Neither nullopt nor "" reaches the source; every other author is asked exactly once, in case
  // order.
  EXPECT_EQ(addresses.asked, (std::vector<std::string>{"png", "junk", "gone", "svg", "bmp", "nobody"}))
      << "no author, no question";
}

TEST(AuthorAvatar, SeparatorsOfOneAuthorShareOneLookupAndOneFetch) {
  if (!testing::gtkReady()) GTEST_SKIP() << "no display";
  Addresses addresses;
  addresses.urls = {{"ann", "https://x/ann"}, {"bob", "https://x/bob"}};
  // The bytes arrive only when the test lets them: every avatar is asked
  // for while the first lookup is still under way.
  std::vector<std::string> fetched;
  // Each fetch appends a Completion and awaits it, so the bytes arrive only when the test resolves
  // it.
  std::vector<platform::Completion<std::string>> gates;
  auto images = std::make_shared<richtext::ImageServices>();
  images->fetch = [&](std::string url) -> platform::Task<std::string> {
    fetched.push_back(url);
    gates.emplace_back();
    // Awaits a copy rather than a reference, because a later emplace_back can move the vector's
    // elements. The test then resolves the elements in gates and expects the awaiting fetches to
    // finish.
    auto gate = gates.back();
    co_return co_await gate;
  };
  // One AuthorPictures is shared by all five avatars: three for "ann" and two for "bob".
  auto pictures = std::make_shared<AuthorPictures>(addresses, images);
  std::vector<std::unique_ptr<AuthorAvatar>> avatars;
  for (const char* author : {"ann", "bob", "ann", "ann", "bob"})
    avatars.push_back(std::make_unique<AuthorAvatar>(pictures, author));
  // Exactly two gates while all five avatars are pending: only one fetch starts per author.
  ASSERT_TRUE(testing::spinUntil([&] { return gates.size() == 2; }, 5000));
  for (auto& gate : gates) gate.resolve(pngBytes());
  ASSERT_TRUE(testing::spinUntil(
      [&] {
        return std::all_of(avatars.begin(), avatars.end(),
                           [](const auto& a) { return a->look() != AuthorAvatar::Look::pending; });
      },
      5000));
  for (const auto& a : avatars) EXPECT_EQ(a->look(), AuthorAvatar::Look::picture);
  EXPECT_EQ(addresses.asked, (std::vector<std::string>{"ann", "bob"}));
  EXPECT_EQ(fetched, (std::vector<std::string>{"https://x/ann", "https://x/bob"}));

  // A separator built later (a new note rebuilds them) shows it at once.
  AuthorAvatar later(pictures, "ann");
  // No spinning here: the stored result must give the picture on construction, and fetched stays
  // at two.
  EXPECT_EQ(later.look(), AuthorAvatar::Look::picture);
  EXPECT_EQ(fetched.size(), 2u);
}

}  // namespace
}  // namespace tamlo::detail
