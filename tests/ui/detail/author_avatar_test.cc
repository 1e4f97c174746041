// The note author's picture: which addresses end in a picture and which in
// the person placeholder, with a fake address source and fetcher.
#include "detail/author_avatar_widget.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <map>
#include <stdexcept>

#include "richtext/rich_text_widget.h"
#include "support/gtk_ready.h"
#include "support/run_loop.h"

namespace tamlo::detail {
namespace {

// A 1×1 PNG.
std::string pngBytes() {
  gsize n = 0;
  guchar* raw = g_base64_decode(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==", &n);
  std::string bytes(reinterpret_cast<char*>(raw), n);
  g_free(raw);
  return bytes;
}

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
  addresses.urls = {{"png", "https://x/png"}, {"junk", "https://x/junk"}, {"gone", "https://x/gone"}};
  auto images = std::make_shared<richtext::ImageServices>();
  images->fetch = [](std::string url) -> platform::Task<std::string> {
    if (url == "https://x/png") co_return pngBytes();
    if (url == "https://x/junk") co_return std::string("<html>not a picture</html>");
    throw std::runtime_error("status 404");
  };
  struct Case {
    std::optional<std::string> author;
    AuthorAvatar::Look look;
  };
  const Case cases[] = {{"png", AuthorAvatar::Look::picture},       {"junk", AuthorAvatar::Look::person},
                        {"gone", AuthorAvatar::Look::person},       {"nobody", AuthorAvatar::Look::person},
                        {std::nullopt, AuthorAvatar::Look::person}, {"", AuthorAvatar::Look::person}};
  for (const auto& c : cases) {
    AuthorAvatar avatar(addresses, images, c.author);
    ASSERT_TRUE(testing::spinUntil([&] { return avatar.look() != AuthorAvatar::Look::pending; }, 5000));
    EXPECT_EQ(avatar.look(), c.look) << c.author.value_or("(none)");
  }
  EXPECT_EQ(addresses.asked, (std::vector<std::string>{"png", "junk", "gone", "nobody"}))
      << "no author, no question";
}

}  // namespace
}  // namespace tamlo::detail
