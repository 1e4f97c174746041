/*
 * Checks pickPicture, which takes the path a file picker returns and either accepts the file as a
 * picture or names why it is refused. It also checks refusalText, which words that refusal. Each
 * case writes its bytes to a temporary file and hands the path over through a picker fake. The
 * refusal text is read once with English texts and once with German texts.
 */
#include "attachments/inline_image.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <optional>
#include <string>
#include <vector>

#include "attachments/file_picker.h"
#include "l10n/app_texts.h"
#include "support/run_loop.h"
#include "support/temp_dir.h"

namespace tamlo::attachments {
namespace {

// A dialog into which the user typed a path.
class TypedPath final : public FilePicker {
 public:
  explicit TypedPath(std::optional<std::string> path) : path_(std::move(path)) {}
  // Hands back the stored path whatever the title and filters; saving is never picked.
  platform::Task<std::optional<std::string>> pickOpen(std::string, std::vector<std::string>) override {
    co_return path_;
  }
  platform::Task<std::optional<std::string>> pickSave(std::string, std::string) override {
    co_return std::nullopt;
  }

 private:
  std::optional<std::string> path_;
};

std::string png() {
  // Builds a small PNG-shaped byte string of 61 bytes (33 + 16 + 12) that pickPicture accepts
  // whole. The lengths are given because the data holds zero bytes, which would end a plain C
  // string early.
  std::string b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x02\0\0\0\x02\x08\x06\0\0\0\1\2\3\4", 33);
  b += std::string("\0\0\0\x04IDATxxxx\1\2\3\4", 16);
  b += std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  return b;
}

// The user is told what was refused and why, in their language; a picture
// that is whole passes.
TEST(InlineImage, AFileThatIsNoWholePictureIsRefusedWithItsReason) {
  testing::TempDir dir;
  const struct {
    const char* file;
    std::string bytes;
    std::optional<PictureRefusal> refused;
    const char* en;
    const char* de;
  } cases[] = {
      {"logo.svg", "<svg xmlns='http://www.w3.org/2000/svg'><script/></svg>", PictureRefusal::notAPicture,
       "\"logo.svg\" was not inserted: only PNG, JPEG, GIF and WebP pictures can be inserted",
       "\"logo.svg\" wurde nicht eingefügt: nur Bilder im Format PNG, JPEG, GIF und WebP können eingefügt "
       "werden"},
      {"cut.png", png().substr(0, 40), PictureRefusal::incomplete,
       "\"cut.png\" was not inserted: the picture is damaged or incomplete",
       "\"cut.png\" wurde nicht eingefügt: das Bild ist beschädigt oder unvollständig"},
      {"whole.png", png(), std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir.file(c.file);
    ASSERT_TRUE(
        g_file_set_contents(path.c_str(), c.bytes.data(), static_cast<gssize>(c.bytes.size()), nullptr));
    TypedPath picker(path);
    const auto pick = tamlo::testing::runSync(pickPicture(picker, "Insert"));
    EXPECT_EQ(pick.name, c.file);
    EXPECT_EQ(pick.refused, c.refused);
    // A picture comes back exactly when there is no refusal.
    EXPECT_EQ(pick.picture.has_value(), !c.refused);
    if (!c.refused) {
      EXPECT_EQ(pick.picture->extension, "png");
      continue;
    }
    ui::setTextsLocale("en");
    EXPECT_EQ(refusalText(ui::texts(), *pick.refused, pick.name), c.en);
    ui::setTextsLocale("de");
    EXPECT_EQ(refusalText(ui::texts(), *pick.refused, pick.name), c.de);
  }
  // Sets English back so later tests see it.
  ui::setTextsLocale("en");
  // Cancelled: nothing to say.
  TypedPath none(std::nullopt);
  const auto cancelled = tamlo::testing::runSync(pickPicture(none, "Insert"));
  EXPECT_FALSE(cancelled.picture || cancelled.refused);
}

}  // namespace
}  // namespace tamlo::attachments
