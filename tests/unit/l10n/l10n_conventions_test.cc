// Checks every language's texts against the writing conventions of the
// catalogue, on the texts the program actually shows.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "l10n/app_localizations.h"

namespace tamlo::l10n {
namespace {

struct Sample {
  std::string label;  // "key" or "key(5)"
  std::string text;
  std::string english;
  bool isPlural = false;
};

// Inserted values carry no letters, so a check on letters sees only the language's own words.
std::vector<MessageArg> sampleArgs(const MessageInfo& info, int64_t count) {
  // Builds one argument per parameter, in parameter order, so the list can be passed straight to
  // formatMessage.
  std::vector<MessageArg> args;
  for (size_t i = 0; i < info.params.size(); ++i) {
    if (info.params[i].type != ParamType::text) {
      // Non-text parameters get numbers: the last parameter of a plural message gets the count
      // under test and any other gets 7, so a plural with parameters (title:text, count:int) at n
      // = 5 receives the text value and 5.
      args.emplace_back(info.kind == MessageKind::plural && i + 1 == info.params.size() ? count : int64_t{7});
    } else {
      args.emplace_back("\u25C6" + std::to_string(i));
    }
  }
  return args;
}

// Counts for plural messages: 0 and 1, endings 1 past eleven (21, 111), endings 2 and 3 (2, 3,
// 22), 5, 25 and the teen 11, so languages whose forms follow the last digits show several of
// them.
const std::vector<int64_t> kCounts = {0, 1, 2, 3, 5, 11, 21, 22, 25, 111};

// Formats each catalogue message in both languages with the same arguments: a non-plural message
// once, a plural message once per entry of kCounts, so each plural key gives ten samples labelled
// like "attachmentCountTooltip(21)".
std::vector<Sample> samples(const AppLocalizations& lang, const AppLocalizations& en) {
  std::vector<Sample> out;
  for (const auto& info : messageInfos()) {
    if (info.kind != MessageKind::plural) {
      // The 0 has no effect here, since sampleArgs uses the count only for plural messages.
      auto args = sampleArgs(info, 0);
      out.push_back(
          {std::string(info.key), formatMessage(lang, info.key, args), formatMessage(en, info.key, args)});
      continue;
    }
    for (int64_t n : kCounts) {
      auto args = sampleArgs(info, n);
      out.push_back({std::string(info.key) + "(" + std::to_string(n) + ")",
                     formatMessage(lang, info.key, args), formatMessage(en, info.key, args), true});
    }
  }
  return out;
}

// U8_NEXT decodes one UTF-8 sequence at i and advances i past it; an ill-formed sequence comes out
// as a negative value instead of stopping the loop.
std::vector<UChar32> codePoints(const std::string& s) {
  std::vector<UChar32> out;
  int32_t i = 0;
  const int32_t length = static_cast<int32_t>(s.size());
  while (i < length) {
    UChar32 c;
    U8_NEXT(s.data(), i, length, c);
    out.push_back(c);
  }
  return out;
}

// True only with at least two letters and no lower-case one: "PIÈCES JOINTES" passes, a lone "X"
// or a text of digits and symbols does not.
bool isUpperText(const std::string& s) {
  int letters = 0;
  for (UChar32 c : codePoints(s)) {
    if (u_isalpha(c)) ++letters;
    if (u_islower(c)) return false;
  }
  return letters >= 2;
}

bool hasLowerCase(const std::string& s) {
  auto cps = codePoints(s);
  return std::any_of(cps.begin(), cps.end(), [](UChar32 c) { return u_islower(c); });
}

bool hasLetter(const std::string& s) {
  auto cps = codePoints(s);
  return std::any_of(cps.begin(), cps.end(), [](UChar32 c) { return u_isalpha(c); });
}

// The two no-break spaces French typography accepts: U+00A0 and the narrow U+202F.
bool isNoBreakSpace(UChar32 c) {
  return c == 0x00A0 || c == 0x202F;
}

// French: a no-break space before ":", "?" and ";" and inside « »; no straight quotes or apostrophes.
std::string frenchProblem(const std::string& text) {
  auto cps = codePoints(text);
  for (size_t i = 0; i < cps.size(); ++i) {
    const UChar32 c = cps[i];
    // A colon between digits, as in "10:30", is a time and needs no space before it.
    const bool digitsAround = i > 0 && i + 1 < cps.size() && u_isdigit(cps[i - 1]) && u_isdigit(cps[i + 1]);
    const bool url = c == ':' && i + 1 < cps.size() && cps[i + 1] == '/';
    // The sign fails when it opens the text or follows anything but a no-break space, so an
    // ordinary space ("Erreur : x") fails like no space at all.
    if ((c == ':' || c == '?' || c == ';') && !digitsAround && !url &&
        (i == 0 || !isNoBreakSpace(cps[i - 1]))) {
      // The cast to char is exact because ':', '?' and ';' are ASCII.
      return std::string("no U+00A0 before '") + static_cast<char>(c) + "'";
    }
    // A « at the very end of the text fails, since no space can follow it.
    if (c == 0x00AB && (i + 1 >= cps.size() || !isNoBreakSpace(cps[i + 1]))) return "no U+00A0 after «";
    if (c == 0x00BB && (i == 0 || !isNoBreakSpace(cps[i - 1]))) return "no U+00A0 before »";
    // Only the first problem found is returned; the test then fixes and re-runs.
    if (c == '"') return "straight double quote instead of « »";
    if (c == '\'') return "straight apostrophe instead of ’";
  }
  // Empty means no problem; callers test !p.empty().
  return "";
}

// Spanish: every question opens with ¿.
std::string spanishProblem(const std::string& text) {
  auto cps = codePoints(text);
  // Counts ¿ seen and not yet matched; each ? uses one up, so "¿Seguro? ¿Sí?" passes and "Hecho.
  // ¿Seguro? Sí?" fails at the second ?. A ¿ with no later ? is not reported.
  size_t open = 0;
  for (UChar32 c : cps) {
    if (c == 0x00BF) ++open;
    if (c == '?') {
      if (open == 0) return "question without an opening ¿";
      --open;
    }
  }
  return "";
}

// Texts that may stay as in English: international words, names and codes.
const std::set<std::string>& keptAsInEnglish() {
  // Compared against the English text, so one entry lets every language keep that wording; entries
  // with the symbol-index placeholder match texts as sampleArgs formats them.
  static const std::set<std::string> kKept = {
      "Cc",
      "Bcc",
      "Cc / Bcc",
      "Fwd: ",
      "Offline",
      "Name",
      "Details",
      "Pause",
      "Timer",
      "Team",
      "Email",
      "Account",
      "Link",
      "Export",
      "Import",
      "Start",
      "Message",
      "Date",
      "Password",
      "Download",
      "Stop",
      "System",
      "Administrator",
      "Claude Code (terminal)",
      "Error: \u25C60",
      "Version \u25C60",
      "Total: \u25C60",
      "Name (optional)",
      "Editable",
      "No",
      "Color",
      "GENERAL",
      "TEAMS",
      "INVITATIONS",
      "Images",
      "Interval:",
  };
  return kKept;
}

std::string trailingSpace(const std::string& s) {
  // Returns the run of trailing spaces, e.g. " " for "Fwd: "; a text of only spaces gives npos and
  // is returned whole.
  size_t end = s.find_last_not_of(' ');
  return end == std::string::npos ? s : s.substr(end + 1);
}

std::string leadingSpace(const std::string& s) {
  // With no non-space, find_first_not_of gives npos and substr returns the whole string.
  return s.substr(0, s.find_first_not_of(' '));
}

TEST(L10nConventions, EveryLanguageFollowsItsWritingRules) {
  // English is in kSupportedLanguageCodes too, so its own texts are checked; only the "still
  // English" check skips it.
  auto en = lookupAppLocalizations("en");
  const auto& missing = missingLanguageTables();
  for (auto code : kSupportedLanguageCodes) {
    if (std::find(missing.begin(), missing.end(), code) != missing.end())
      continue;  // reported by the parity test
    auto lang = lookupAppLocalizations(code);
    std::ostringstream problems;
    int count = 0;
    // Every problem is counted, but only the first 40 are written, to keep the failure message
    // readable.
    auto report = [&](const Sample& s, const std::string& what) {
      if (++count <= 40) problems << "\n  " << s.label << ": " << what << " — \"" << s.text << "\"";
    };
    for (const auto& s : samples(*lang, *en)) {
      // A text of only spaces, line breaks or tabs is reported once and the other checks are
      // skipped for it.
      if (s.text.find_first_not_of(" \n\t") == std::string::npos) {
        report(s, "empty text");
        continue;
      }
      // Finds a backslash followed by 'n', two characters, left where a real line break belongs.
      if (s.text.find("\\n") != std::string::npos) report(s, "a written \\n instead of a line break");
      if (std::count(s.text.begin(), s.text.end(), '\n') !=
          std::count(s.english.begin(), s.english.end(), '\n')) {
        report(s, "line breaks differ from English");
      }
      // The space runs must match exactly: "Fwd: " in English needs a translation that also ends
      // in one space.
      if (leadingSpace(s.text) != leadingSpace(s.english) ||
          trailingSpace(s.text) != trailingSpace(s.english)) {
        report(s, "leading or trailing spaces differ from English");
      }
      // Upper-case English such as "GENERAL" marks a heading, which the translation must keep in
      // capitals.
      if (isUpperText(s.english) && hasLowerCase(s.text)) report(s, "English is upper case, this is not");
      // Plural forms are given for every language, cognates included ("1 email").
      if (code != "en" && !s.isPlural && s.text == s.english && hasLetter(s.english) &&
          !keptAsInEnglish().count(s.english)) {
        // Only non-plural texts with letters count here; a text of digits and symbols cannot
        // differ from English.
        report(s, "still the English text");
      }
      if (code == "fr") {
        if (auto p = frenchProblem(s.text); !p.empty()) report(s, p);
      }
      if (code == "es") {
        if (auto p = spanishProblem(s.text); !p.empty()) report(s, p);
      }
    }
    // One expectation per language, so a failing language does not hide problems in the others.
    EXPECT_EQ(count, 0) << code << ": " << count << " problems" << problems.str();
  }
}

// A count other than 1 must show in the text: the one form of Croatian also serves 21, 31, ...
TEST(L10nConventions, PluralTextsNameEveryCountButOne) {
  // Languages without a table are skipped here as in the test above.
  const auto& missing = missingLanguageTables();
  for (auto code : kSupportedLanguageCodes) {
    if (std::find(missing.begin(), missing.end(), code) != missing.end()) continue;
    auto lang = lookupAppLocalizations(code);
    for (const auto& info : messageInfos()) {
      // Skips non-plural messages and plural messages whose last parameter has the count type.
      if (info.kind != MessageKind::plural || info.params.back().type == ParamType::count) continue;
      const bool isInterval = info.params.back().name == "interval";  // an interval is never 0
      for (int64_t n : kCounts) {
        // 1 is skipped because its one form may spell the number out; 0 is skipped for intervals.
        if (n == 1 || (n == 0 && isInterval)) continue;
        // Looks for the decimal digits of n anywhere in the text: Croatian "21 prilog" passes for
        // n = 21, while a one form worded like "jedan prilog" would fail.
        const std::string text = formatMessage(*lang, info.key, sampleArgs(info, n));
        EXPECT_NE(text.find(std::to_string(n)), std::string::npos)
            << code << " " << info.key << "(" << n << ") = \"" << text
            << "\" does not name the count (a one form without it needs an exact form #=1 for 1)";
      }
    }
  }
}

// Feeds the rule helpers hand-made texts, each rule once where it should pass and once where it
// should fail.
TEST(L10nConventions, RulesSeeTheFaultsTheyAreFor) {
  const std::string nb = "\u00A0";
  EXPECT_EQ(frenchProblem("Erreur" + nb + ": x"), "");
  EXPECT_EQ(frenchProblem("«" + nb + "Lait" + nb + "» à 10:30, https://x" + nb + "?"), "");
  EXPECT_NE(frenchProblem("Erreur : x"), "");
  EXPECT_NE(frenchProblem("Erreur: x"), "");
  EXPECT_NE(frenchProblem("Vraiment?"), "");
  EXPECT_NE(frenchProblem("«Lait" + nb + "»"), "");
  EXPECT_NE(frenchProblem("«" + nb + "Lait »"), "");
  EXPECT_NE(frenchProblem("\"Lait\" supprimé"), "");
  EXPECT_NE(frenchProblem("Rien n'a été supprimé."), "");
  EXPECT_EQ(frenchProblem("Rien n’a été supprimé."), "");
  EXPECT_EQ(spanishProblem("¿Seguro? ¿Sí?"), "");
  EXPECT_NE(spanishProblem("Hecho. ¿Seguro? Sí?"), "");
  EXPECT_TRUE(isUpperText("PIÈCES JOINTES"));
  // False because of the lower-case letters in "Cc" and "Bcc", which is why that text sits in
  // keptAsInEnglish instead.
  EXPECT_FALSE(isUpperText("Cc / Bcc"));
  // One lower-case letter among capitals is enough.
  EXPECT_TRUE(hasLowerCase("TÂCHEs"));
}

}  // namespace
}  // namespace tamlo::l10n
