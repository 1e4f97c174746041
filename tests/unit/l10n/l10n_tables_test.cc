// The tables and their generator: all nine languages present and matching the
// English master, and mismatches rejected with a clear message.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "l10n/app_localizations.h"

namespace fs = std::filesystem;

namespace tamlo::l10n {
namespace {

// status stays -1 when the generator could not be started or did not exit normally; output holds
// stdout and stderr together.
struct GenResult {
  int status = -1;
  std::string output;
};

std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  // An empty variable counts as unset.
  return v && *v ? v : fallback;
}

GenResult runGenerator(const fs::path& tables, const fs::path& out) {
  // The generator is looked for under TAMLO_TEST_BINARY_DIR, else under the current directory.
  const std::string gen = envOr("TAMLO_TEST_BINARY_DIR", ".") + "/bin/tamlo_l10n_gen";
  // Each path is single-quoted for the shell, and 2>&1 sends error messages into the captured
  // output.
  const std::string cmd = "'" + gen + "' '" + tables.string() + "' '" + out.string() + "' 2>&1";
  GenResult run;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return run;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) run.output.append(buf, n);
  const int raw = pclose(pipe);
  // The exit code is taken only for a normal exit; a signal gives -1.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

// Makes a fresh directory at construction and removes it with all contents on destruction; the
// error_code overload keeps the destructor from throwing.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/tamlo_l10n_XXXXXX";
    // mkdtemp replaces the XXXXXX in tmpl with a unique suffix and creates the directory.
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  void write(const std::string& name, const std::string& content) const {
    // Binary mode writes the bytes unchanged, with no line-ending translation.
    std::ofstream(path_ / name, std::ios::binary) << content;
  }

 private:
  fs::path path_;
};

TEST(L10nTables, AllNineLanguagesArePresent) {
  std::string missing;
  // Each missing language is named by its table file.
  for (const auto& code : missingLanguageTables()) missing += " messages_" + code + ".tsv";
  EXPECT_TRUE(missing.empty()) << "language tables missing (they show English meanwhile):" << missing;
}

TEST(L10nTables, RepositoryTablesMatchTheMaster) {
  // With TAMLO_SOURCE_DIR unset the path is relative and the ASSERT below stops the test.
  const fs::path tables = fs::path(envOr("TAMLO_SOURCE_DIR", "")) / "src/appcore/l10n";
  ASSERT_TRUE(fs::exists(tables / "messages_en.tsv")) << "TAMLO_SOURCE_DIR must point at the repository";
  TempDir out;
  GenResult run = runGenerator(tables, out.path());
  EXPECT_EQ(run.status, 0) << run.output;
  // Any report of a missing table in the output fails the test.
  EXPECT_EQ(run.output.find("missing"), std::string::npos) << run.output;
  EXPECT_TRUE(fs::exists(out.path() / "l10n/app_localizations_pl_gen.cc"));
}

// Master rows: key, kind, parameters as name:type or "-", English text, tab-separated; "#" starts
// a comment line, blank lines are allowed, each plural form is its own row as key#form, and "\\n"
// puts a backslash-n escape into the file.
const char* kMaster =
    "# a comment\n"
    "save\tplain\t-\tSave\n"
    "\n"
    "forwardPrefix\tplain\t-\tFwd: \n"
    "itemDeletedSnack\tplaceholders\ttitle:text\t\"{title}\" deleted\n"
    "deleteListMessage\tplaceholders\ttitle:text,count:int\t\"{title}\" contains {count} items.\\nSure?\n"
    "attachments#one\tplural\tcount:int\t1 attachment\n"
    "attachments#other\tplural\tcount:int\t{count} attachments\n";

// Translation rows have two fields, key and text; these six lines match the master.
const char* kFrench =
    "save\tEnregistrer\n"
    "forwardPrefix\tTR\u00A0: \n"
    "itemDeletedSnack\t«\u00A0{title}\u00A0» supprimé\n"
    "deleteListMessage\t«\u00A0{title}\u00A0» contient {count} éléments.\\nSûr\u00A0?\n"
    "attachments#one\t{count} pièce jointe\n"
    "attachments#other\t{count} pièces jointes\n";

// Croatian needs a #few form and here also gives an exact form #=1 for the count 1.
const char* kCroatian =
    "save\tSpremi\n"
    "forwardPrefix\tProslijeđeno: \n"
    "itemDeletedSnack\t„{title}” izbrisano\n"
    "deleteListMessage\t„{title}” sadrži stavke ({count}).\\nSigurno?\n"
    "attachments#=1\tjedan prilog\n"
    "attachments#one\t{count} prilog\n"
    "attachments#few\t{count} priloga\n"
    "attachments#other\t{count} priloga\n";

// Only English, French and Croatian are given, so the generator reports German missing but still
// succeeds.
TEST(L10nTables, GeneratorAcceptsMatchingTables) {
  TempDir dir;
  dir.write("messages_en.tsv", kMaster);
  dir.write("messages_fr.tsv", kFrench);
  dir.write("messages_hr.tsv", kCroatian);
  TempDir out;
  GenResult run = runGenerator(dir.path(), out.path());
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("messages_de.tsv is missing"), std::string::npos) << run.output;
  std::ifstream in(out.path() / "l10n/app_localizations_hr_gen.cc");
  std::string code((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The generated Croatian code must use the exact form, keep the trailing space of "Proslijeđeno:
  // " and splice the count in with std::to_string while keeping the \n escape.
  EXPECT_NE(code.find("PluralForm::exactOne"), std::string::npos);
  EXPECT_NE(code.find("\"Proslijeđeno: \""), std::string::npos);
  EXPECT_NE(code.find("\"” sadrži stavke (\" + std::to_string(count) + \").\\nSigurno?\""),
            std::string::npos);
}

TEST(L10nTables, GeneratorRejectsMismatchesWithTheirPlace) {
  const struct {
    const char* name;
    std::string file;
    std::string content;
    const char* error;
  } cases[] = {
      {"key missing", "messages_fr.tsv", "save\tEnregistrer\n", "message 'itemDeletedSnack' is missing"},
      {"key invented", "messages_fr.tsv", std::string(kFrench) + "extra\tEn trop\n",
       "messages_fr.tsv:7: error: 'extra' is not in the English master table"},
      {"placeholder missing", "messages_fr.tsv",
       std::string(kFrench).replace(std::string(kFrench).find("«\u00A0{title}\u00A0» supprimé"),
                                    std::string("«\u00A0{title}\u00A0» supprimé").size(), "Supprimé"),
       "'itemDeletedSnack' must use the placeholders {title}"},
      {"placeholder invented", "messages_fr.tsv",
       std::string(kFrench).replace(std::string(kFrench).find("supprimé"), 9, "supprimé {count}"),
       "uses {count}, which is not a parameter"},
      {"placeholders reordered", "messages_hr.tsv",
       std::string(kCroatian).replace(std::string(kCroatian).find("„{title}” sadrži stavke ({count})"),
                                      std::string("„{title}” sadrži stavke ({count})").size(),
                                      "({count}) stavke u „{title}”"),
       "in this order"},
      {"count left out of other", "messages_fr.tsv",
       std::string(kFrench).replace(std::string(kFrench).find("{count} pièces"), 7, "des"),
       "'attachments#other' must use the placeholders {count}"},
      {"form the language lacks", "messages_fr.tsv",
       std::string(kFrench) + "attachments#few\t{count} pièces\n", "French has the forms #one #other"},
      {"form the language needs", "messages_hr.tsv",
       std::string(kCroatian).replace(std::string(kCroatian).find("attachments#few"), 35, ""),
       "'attachments' lacks its #few form"},
      {"plural form on a plain message", "messages_fr.tsv", std::string(kFrench) + "save#one\tUn\n",
       "'save' is not a plural message; write it without #form"},
      {"empty text", "messages_fr.tsv", std::string(kFrench).replace(0, 16, "save\t  "), "has an empty text"},
      {"unknown escape", "messages_fr.tsv", std::string(kFrench).replace(0, 16, "save\tEn\\\"reg\""),
       "messages_fr.tsv:1: error: text of 'save': unknown escape \\\""},
      {"wrong field count", "messages_fr.tsv", std::string(kFrench) + "lonely\n",
       "expected 2 tab-separated fields"},
      {"duplicate key", "messages_fr.tsv", std::string(kFrench) + "save\tSauver\n",
       "'save' is defined twice"},
      {"not UTF-8", "messages_fr.tsv", std::string(kFrench).replace(0, 16, "save\tEnr\xe9gistrer"),
       "not valid UTF-8"},
      {"bad master kind", "messages_en.tsv", std::string(kMaster) + "odd\tfancy\t-\tOdd\n",
       "kind 'fancy' is not plain, placeholders or plural"},
      {"bad master params", "messages_en.tsv", std::string(kMaster) + "odd\tplaceholders\tx:float\t{x}\n",
       "not name:text, name:int or name:count"},
      {"plural without count", "messages_en.tsv", std::string(kMaster) + "odd#one\tplural\tx:text\t{x}\n",
       "must be int"},
  };
  // Each case starts from the three valid tables and overwrites one file, so only that change can
  // cause the rejection.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("messages_en.tsv", kMaster);
    dir.write("messages_fr.tsv", kFrench);
    dir.write("messages_hr.tsv", kCroatian);
    dir.write(c.file, c.content);
    TempDir out;
    GenResult run = runGenerator(dir.path(), out.path());
    // Exit status 1 marks rejected tables.
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(c.error), std::string::npos) << run.output;
    // A rejected run must leave no generated header behind.
    EXPECT_FALSE(fs::exists(out.path() / "l10n/app_localizations_gen.h"));
  }
}

}  // namespace
}  // namespace tamlo::l10n
