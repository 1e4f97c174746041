/*
 * Checks the naming helpers for attachments by calling each with fixed inputs. It covers how an
 * outside file name becomes one storage-object segment and one local file name, and how object
 * paths are built under a user and task folder and refused when an id would leave it. It also
 * checks that random ids are 24 lower-hex characters, and how sizes, extensions, MIME types and
 * icons are derived. No backend or file system is involved.
 */
#include "attachments/attachment_names.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <set>

#include "l10n/number_text.h"

namespace tamlo::attachments {
namespace {

TEST(AttachmentNamesTest, OutsideFileNamesBecomeOneHarmlessSegment) {
  // The object and local results differ only for "Übersicht 2026.xlsx": the object name turns each
  // of the two bytes of "Ü", and the space, into underscores, while the local name keeps them.
  struct Case {
    std::string in, object, local;
  };
  // Slashes, backslashes and control characters become underscores, and so does a leading dot, but
  // no other dot. So "../../etc/passwd" becomes ".._.._etc_passwd" and then "_._.._etc_passwd",
  // and an empty name becomes "file".
  const Case cases[] = {
      {"report.pdf", "report.pdf", "report.pdf"},
      {"../../etc/passwd", "_._.._etc_passwd", "_._.._etc_passwd"},
      {"..", "_.", "_."},
      {".", "_", "_"},
      {"", "file", "file"},
      {"a/b\\c", "a_b_c", "a_b_c"},
      {"tab\there\nnl", "tab_here_nl", "tab_here_nl"},
      {"Übersicht 2026.xlsx", "__bersicht_2026.xlsx", "Übersicht 2026.xlsx"},
      {".hidden", "_hidden", "_hidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(objectSafeName(c.in), c.object);
    EXPECT_EQ(localFileName(c.in), c.local);
  }
  EXPECT_EQ(objectSafeName(std::string(500, 'a')).size(), 120u);
  // Cut at a character, never inside one.
  std::string accents;
  for (int i = 0; i < 30; ++i) accents += "\xC3\xA9";
  // 151 bytes of x plus 30 two-byte UTF-8 characters makes 211 bytes. Past the x's every character
  // boundary lies at an odd byte count, and 199 is 151 plus 24 whole characters.
  const std::string local = localFileName(std::string(151, 'x') + accents);
  EXPECT_EQ(local.size(), 199u);
  EXPECT_TRUE(g_utf8_validate(local.data(), static_cast<gssize>(local.size()), nullptr));
  // Bytes that are not valid UTF-8 turn this whole name into underscores, one per byte, letters
  // included: six bytes in, six underscores out.
  EXPECT_EQ(localFileName("\xFF\xFEname"), "______");
}

TEST(AttachmentNamesTest, ObjectNamesStayUnderTheOwnersTaskFolder) {
  // The object name is user/task/uid, an underscore, then the object-safe name, so "../x.pdf" adds
  // "_._x.pdf" after the uid's own underscore.
  EXPECT_EQ(fileObjectName("u1", "t1", "0123456789abcdef01234567", "../x.pdf"),
            "u1/t1/0123456789abcdef01234567__._x.pdf");
  // A task file never takes the shape of an inline picture, which anyone may read.
  EXPECT_EQ(fileObjectName("u1", "t1", "ab", "image.png"), "u1/t1/ab_file-image.png");
  EXPECT_EQ(imageObjectName("u1", "t1", "ab", "PNG"), "u1/t1/ab_image.png");
  // A user or task id that holds a slash, equals "..", or is empty makes both builders return
  // nothing.
  for (const auto& [user, task] : {std::pair{"u1", "a/b"}, {"u1", ".."}, {"", "t"}, {"u/x", "t"}}) {
    EXPECT_FALSE(fileObjectName(user, task, "ab", "f.txt")) << user << " " << task;
    EXPECT_FALSE(imageObjectName(user, task, "ab", "png")) << user << " " << task;
  }
  EXPECT_FALSE(imageObjectName("u1", "t1", "ab", "png/../x"));
  EXPECT_FALSE(imageObjectName("u1", "t1", "ab", ""));
}

TEST(AttachmentNamesTest, UidsAreFreshLowerHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const auto uid = randomUid();
    EXPECT_EQ(uid.size(), 24u);
    EXPECT_EQ(uid.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(uid);
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST(AttachmentNamesTest, SizesTypesAndIcons) {
  // Below 1024 the size is shown in whole bytes; from 1024 it is shown in KB with one decimal, so
  // 1536 is 1.5 KB. 1048575 stays in KB as 1024.0 because MB starts at 1048576, and 5767168 is 5.5
  // × 1048576.
  const std::pair<int64_t, const char*> sizes[] = {
      {0, "0 B"},          {1023, "1023 B"},   {1024, "1.0 KB"}, {1536, "1.5 KB"}, {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"}, {5767168, "5.5 MB"}};
  for (const auto& [n, text] : sizes) EXPECT_EQ(formatBytes(n), text) << n;
  // The UI language's separator, whatever the process's LC_NUMERIC says.
  EXPECT_EQ(formatBytes(1536, l10n::decimalSeparator("de")), "1,5 KB");
  EXPECT_EQ(formatBytes(1536, l10n::decimalSeparator("en")), "1.5 KB");

  EXPECT_EQ(mimeFromExt("PDF"), "application/pdf");
  EXPECT_EQ(mimeFromExt("xls"), mimeFromExt("xlsx"));
  EXPECT_FALSE(mimeFromExt("exe"));
  EXPECT_FALSE(mimeFromExt(""));
  // Only the part after the last dot counts, lowered; a name whose only dot leads it has no
  // extension.
  EXPECT_EQ(extensionOf("a/b.tar.GZ"), "gz");
  EXPECT_EQ(extensionOf(".bashrc"), "");
  EXPECT_EQ(extensionOf("noext"), "");

  const std::pair<std::optional<std::string>, AttachmentIcon> icons[] = {
      {std::nullopt, AttachmentIcon::paperClip},
      {"image/png", AttachmentIcon::picture},
      {"application/pdf", AttachmentIcon::pdf},
      // "document" in "officedocument" matches before "sheet".
      {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", AttachmentIcon::textDocument},
      {"application/vnd.ms-excel", AttachmentIcon::table},
      {"application/zip", AttachmentIcon::archive},
      {"text/csv", AttachmentIcon::genericFile},
  };
  for (const auto& [mime, icon] : icons) EXPECT_EQ(iconForMime(mime), icon) << mime.value_or("none");
}

}  // namespace
}  // namespace tamlo::attachments
