// A process killed at any moment while it edits and saves its tree leaves
// a document that is the tree after some whole edit, never a mix, and never
// older than an edit whose save had landed.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "app/root_page_state.h"
#include "notifications/notification_service.h"
#include "platform/clock.h"
#include "platform/preference_store.h"
#include "support/tree_fixture.h"
#include "teams/team_access.h"

namespace tamlo {
namespace {

const std::string kKey = "quarn.root.v3";

TodoNodePtr initialTree() {
  TodoNodePtr root = testing::makeRealisticTree(300, 21);
  root->id = "root";
  return root;
}

// Edit i in two halves, saved apart: a text change, then a move of the first
// top-level node to the end and the edit's number on the root.
void firstHalf(TodoNode& root, int i) {
  root.children[static_cast<size_t>(i) % root.children.size()]->text = "edit " + std::to_string(i);
}
void secondHalf(TodoNode& root, int i) {
  TodoNodePtr first = root.children.front();
  root.children.erase(root.children.begin());
  root.children.push_back(first);
  root.text = std::to_string(i);
}

void editUntilKilled(const std::string& dir, int reportFd) {
  auto store = platform::openSqlitePreferenceStore(dir);
  platform::FakeClock clock;
  InactiveNotificationService notifications;
  CachedTeamService teams{platform::makeInMemoryPreferenceStore()};
  RootPageState page(store, clock, teams, notifications, 25);
  page.loadLocal(std::nullopt);
  for (int i = 1;; ++i) {
    firstHalf(*page.root(), i);
    page.save();
    clock.advance(1);
    secondHalf(*page.root(), i);
    page.save();
    while (page.saveEncoding()) clock.advance(1);
    // The writer takes keys in order: the marker lands after the document.
    bool landed = false;
    store->setPiecesInBackground("zz.landed", {std::make_shared<const std::string>("x")},
                                 [&](bool, auto) { landed = true; });
    while (!landed) g_main_context_iteration(nullptr, TRUE);
    if (write(reportFd, &i, sizeof i) != sizeof i) _exit(1);
  }
}

constexpr int kReportFd = 3;

// The editing process. It is this binary started afresh (fork alone would
// copy a process whose worker threads are gone, and a write handed to one of
// them would never land); the parent runs it with the data folder set.
TEST(RootPageStateCrash, DISABLED_ChildEditsUntilKilled) {
  const char* dir = g_getenv("TAMLO_CRASH_TEST_DIR");
  if (!dir) GTEST_SKIP() << "run by the crash test only";
  editUntilKilled(dir, kReportFd);
}

// Starts the editing process with its reports on `reportFd` as fd 3.
pid_t startEditor(const std::string& dir, int reportFd) {
  gchar* link = g_file_read_link("/proc/self/exe", nullptr);
  const std::string self = link ? link : "";
  g_free(link);
  const std::string env = "TAMLO_CRASH_TEST_DIR=" + dir;
  std::vector<char*> argv = {
      const_cast<char*>(self.c_str()), const_cast<char*>("--gtest_also_run_disabled_tests"),
      const_cast<char*>("--gtest_filter=RootPageStateCrash.DISABLED_ChildEditsUntilKilled"), nullptr};
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) envText.emplace_back(*e);
  envText.push_back(env);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (dup2(reportFd, kReportFd) < 0) _exit(1);
    execve(argv[0], argv.data(), envp.data());
    _exit(1);
  }
  return child;
}

TEST(RootPageStateCrash, AKilledProcessLeavesTheTreeAfterAWholeLandedEdit) {
  char* made = g_dir_make_tmp("tamlo-crash-XXXXXX", nullptr);
  const std::string dir = made;
  g_free(made);
  const std::string initialText = encodeTreeDocument(*initialTree());
  platform::openSqlitePreferenceStore(dir)->setString(kKey, initialText);

  for (int round = 0; round < 6; ++round) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = startEditor(dir, report[1]);
    ASSERT_GE(child, 0);
    close(report[1]);
    int landed = 0;
    for (int seen = 0; seen < 3;) {
      ASSERT_EQ(read(report[0], &landed, sizeof landed), static_cast<ssize_t>(sizeof landed));
      ++seen;
    }
    g_usleep(static_cast<gulong>(round) * 700);  // somewhere inside later edits
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(report[0]);

    // Every round starts from the initial tree.
    auto store = platform::openSqlitePreferenceStore(dir);
    TodoNodePtr stored = decodeTreeDocument(*store->getString(kKey));
    const int editsDone = std::stoi(stored->text);
    EXPECT_GE(editsDone, landed) << "round " << round;
    TodoNodePtr expected = decodeTreeDocument(initialText);
    for (int i = 1; i <= editsDone; ++i) {
      firstHalf(*expected, i);
      secondHalf(*expected, i);
    }
    EXPECT_TRUE(*stored == *expected) << "round " << round << ", edit " << editsDone;
    store->setString(kKey, initialText);
  }
  for (const char* name : {"preferences.sqlite3", "preferences.sqlite3-wal", "preferences.sqlite3-shm"})
    g_remove((dir + "/" + name).c_str());
  g_rmdir(dir.c_str());
}

}  // namespace
}  // namespace tamlo
