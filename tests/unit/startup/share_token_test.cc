/*
 * Checks extractShareToken against a table of app-scheme links, web links and malformed strings,
 * each paired with the token expected or with no token. It then checks that shareWebHost prefers
 * the TAMLO_SHARE_WEB_HOST environment variable over kDefaultShareWebHost, and that
 * extractShareToken without a host argument accepts links only on that current host.
 */
#include "app/share_token.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace tamlo {
namespace {

// Passed explicitly to the table test so its results do not depend on the environment variable
// that the second test sets.
constexpr std::string_view kHost = "tamlo.maker.example";

TEST(ShareTokenTest, Links) {
  struct Case {
    std::string link;
    std::optional<std::string> token;
  };
  // On the app scheme the token is the decoded first segment after the share host, so
  // "share/tamlo/web/abc" gives "tamlo". On http or https the path must begin with the
  // case-sensitive segments tamlo and web, on the given host. The NUL case passes length 30 so the
  // string keeps the NUL and the trailing c; built from a plain literal it would stop at the NUL.
  const std::vector<Case> cases = {
      // app scheme
      {"velkanstrom-tamlo://share/abc", "abc"},
      {"velkanstrom-tamlo://share/abc/more?x=1#frag", "abc"},
      {"velkanstrom-tamlo://share", std::nullopt},
      {"velkanstrom-tamlo://share/", std::nullopt},
      {"velkanstrom-tamlo://share//abc", std::nullopt},  // empty first segment
      {"velkanstrom-tamlo://callback/abc", std::nullopt},
      {"velkanstrom-tamlo://SHARE/abc", "abc"},         // hosts compare without case
      {"velkanstrom-tamlo://share/a%20b", "a b"},       // segments are decoded
      {"velkanstrom-tamlo://share/a%2Fb", "a/b"},       // an encoded slash stays in its segment
      {"velkanstrom-tamlo://share/%zz", std::nullopt},  // undecodable
      {"velkanstrom-tamlo://share/tamlo/web/abc", "tamlo"},
      // web links on the maker's host
      {"https://tamlo.maker.example/tamlo/web/abc", "abc"},
      {"http://tamlo.maker.example/tamlo/web/abc", "abc"},
      {"https://tamlo.maker.example/tamlo/web/abc/x?y=z", "abc"},
      {"https://tamlo.maker.example/tamlo/web", std::nullopt},
      {"https://tamlo.maker.example/tamlo/web/", std::nullopt},
      {"https://tamlo.maker.example/tamlo/app/abc", std::nullopt},
      {"https://tamlo.maker.example/Tamlo/web/abc", std::nullopt},  // segments are case-sensitive
      {"https://other.example/tamlo/web/abc", std::nullopt},
      {"ftp://tamlo.maker.example/tamlo/web/abc", std::nullopt},
      {"velkanstrom-tamlo://tamlo.maker.example/tamlo/web/abc", std::nullopt},
      // not links
      {"", std::nullopt},
      {"share/abc", std::nullopt},
      {"velkanstrom-tamlo:share/abc", std::nullopt},
      {std::string("velkanstrom-tamlo://share/ab\0c", 30), std::nullopt},
  };
  for (const Case& c : cases) {
    // Streaming the link names which table entry failed.
    EXPECT_EQ(extractShareToken(c.link, kHost), c.token) << c.link;
  }
}

TEST(ShareTokenTest, WebHostComesFromTheBuildOrTheEnvironment) {
  // Clears any inherited value so the default host is the one in effect.
  unsetenv("TAMLO_SHARE_WEB_HOST");
  EXPECT_EQ(shareWebHost(), kDefaultShareWebHost);
  const std::string defaultLink = "https://" + std::string(kDefaultShareWebHost) + "/tamlo/web/abc";
  EXPECT_EQ(extractShareToken(defaultLink), "abc");

  // The final 1 overwrites any existing value.
  setenv("TAMLO_SHARE_WEB_HOST", "share.local.test", 1);
  EXPECT_EQ(shareWebHost(), "share.local.test");
  EXPECT_EQ(extractShareToken("https://share.local.test/tamlo/web/xyz"), "xyz");
  // Once overridden, the default host is refused, so only one web host is accepted at a time.
  EXPECT_EQ(extractShareToken(defaultLink), std::nullopt);
  // Unset again so later tests in the same process see the build default.
  unsetenv("TAMLO_SHARE_WEB_HOST");
}

}  // namespace
}  // namespace tamlo
