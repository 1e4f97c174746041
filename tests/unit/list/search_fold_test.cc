/*
 * Checks that search compares case-folded text. SearchQuery(query).matches(title) is run over a
 * table of titles and queries in several languages. The table covers composed and decomposed
 * letters being equal, sharp s folding to ss, the Greek sigma forms, dotted capital I, accents
 * staying distinct, a trimmed query, a blank query matching everything, and invalid bytes that
 * neither crash nor match. foldForSearch is also checked directly.
 */
#include "widgets/rules/search_fold.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace tamlo {
namespace {

// One table row. what names the case in failure messages, and matches is the expected result of
// matching query against title.
struct MatchCase {
  const char* what;
  std::string title;
  std::string query;
  bool matches;
};

// Google Test prints a parameter with this overload, so a failure shows the short description
// instead of the raw bytes of the title and query.
void PrintTo(const MatchCase& c, std::ostream* os) {
  *os << c.what;
}

class SearchFoldTest : public ::testing::TestWithParam<MatchCase> {};

// A fresh SearchQuery is built for each case, so no state carries over between rows.
TEST_P(SearchFoldTest, ComparesCaseFolded) {
  const auto& c = GetParam();
  EXPECT_EQ(SearchQuery(c.query).matches(c.title), c.matches) << c.what;
}

// The languages of the catalogue, and the letters ASCII lower-casing misses.
INSTANTIATE_TEST_SUITE_P(
    Languages, SearchFoldTest,
    ::testing::Values(MatchCase{"ASCII either way", "Buy Milk", "bUY m", true},
                      MatchCase{"German umlaut, capital query", "äpfel kaufen", "ÄPFEL", true},
                      MatchCase{"German umlaut, capital title", "Äpfel kaufen", "äpfel", true},
                      MatchCase{"decomposed umlaut equals the composed one", "A\u0308pfel", "äpfel", true},
                      MatchCase{"sharp s folds to ss", "Straße", "STRASSE", true},
                      MatchCase{"an accent still counts", "Apfel", "äpfel", false},
                      MatchCase{"capital sigma finds final sigma", "οδός", "ΟΔΌΣ", true},
                      MatchCase{"final sigma finds capital sigma", "ΟΔΌΣ", "οδός", true},
                      MatchCase{"small sigma finds final sigma", "λόγος", "γοσ", true},
                      MatchCase{"dotted capital I finds i with dot above", "İzmir", "i\u0307zmir", true},
                      MatchCase{"i with dot above finds dotted capital I", "i\u0307zmir", "İZM", true},
                      MatchCase{"French accents, capital query", "Réunion équipe", "ÉQUIPE", true},
                      MatchCase{"Croatian", "Čišćenje", "ČIŠĆ", true},
                      MatchCase{"Hungarian double acute", "Őszi levél", "ősz", true},
                      MatchCase{"Polish", "Łódź", "ŁÓDŹ", true}, MatchCase{"Spanish", "Mañana", "MAÑ", true},
                      MatchCase{"Italian", "Città", "CITTÀ", true},
                      MatchCase{"query trimmed", "Call mum", "  MUM ", true},
                      MatchCase{"blank query matches all", "anything", "   ", true},
                      MatchCase{"missing text", "Buy milk", "bread", false},
                      MatchCase{"invalid bytes neither crash nor match", "ab\xFF\xFE", "abc", false}),
    [](const ::testing::TestParamInfo<MatchCase>& info) { return "case" + std::to_string(info.index); });

// Differently cased spellings of the same word, including its sigma forms, fold to one string.
// ASCII simply lowercases. A query of a space and a tab counts as empty.
TEST(SearchFold, FoldsToOneFormForEveryCase) {
  EXPECT_EQ(foldForSearch("ΣΊΣΥΦΟΣ"), foldForSearch("σίσυφος"));
  EXPECT_EQ(foldForSearch("Hello"), "hello");
  EXPECT_TRUE(SearchQuery(" \t").empty());
}

}  // namespace
}  // namespace tamlo
