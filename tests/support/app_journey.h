// The real app driven with X input against the stand-in: start it on a data
// folder with the geometry probe, find named widgets by what the probe
// reports, click, type and take screenshots; make and sign in accounts.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/x11_session.h"
#include "tree/todo_node.h"

namespace tamlo::testing {

bool waitFor(const std::function<bool()>& done, int timeoutMs);
std::string envText(const char* name);

struct HttpAnswer {
  int status = 0;
  std::string body;
  std::string location;
};
// One request to the stand-in (path after its address, or a whole address)
// with its anon key; redirects are not followed.
// The verify link of the newest mail the stand-in sent to the address.
std::optional<std::string> mailedLink(const std::string& to);

HttpAnswer standIn(const std::string& method, const std::string& path, const std::string& body = {},
                   const std::vector<std::pair<std::string, std::string>>& headers = {},
                   const char* contentType = "application/json");

struct Account {
  std::string email, password, userId, token;
};
// A new, confirmed account with an e-mail address no other run uses.
std::optional<Account> confirmedAccount(const std::string& tag);

// A GET as the account's user, read as JSON (discarded when it is not).
nlohmann::json asUser(const Account& account, const std::string& path);
// The id of the user's one row of that title on the server; none while there
// is not exactly one.
std::optional<std::string> taskId(const Account& account, const std::string& title);
// How many attachment rows of the task the server holds for the user.
size_t attachmentRows(const Account& account, const std::string& taskId);
// The first task of that title in the user's tree as stored in dir.
TodoNodePtr storedTask(const std::string& dir, const Account& account, const std::string& title);

// A data folder with the language and theme set before the first start.
std::string freshDataDir(X11Session& x, const std::string& tag, const std::string& locale = "en",
                         const std::string& theme = "light");

// The signed-out tree in a data folder: seeded before a start, read after.
void storeLocalTree(const std::string& dir, const TodoNode& root);
TodoNodePtr storedLocalTree(const std::string& dir);

// What the geometry probe last said in an app's stdout: the widget's box
// while it is on the screen (none once it left; only lines from fromLine on
// count for it) and whether a page is sliding.
struct ProbeLook {
  std::optional<WidgetBox> box;
  bool sliding = false;
};
ProbeLook probeLook(const std::string& stdoutPath, const std::string& name, size_t fromLine = 0);

// Answers the file dialog an app (pid, its main window) opened with path:
// typed into the location field, as a user does; shot: a screenshot's name,
// taken with the path typed.
bool answerFileDialog(X11Session& x, pid_t pid, const std::string& mainWindow, const std::string& path,
                      const std::string& shot = {});

class JourneyApp {
 public:
  // env: added to the app's environment (a private keyring's bus, say);
  // args: after the program's name (a link to open, say).
  JourneyApp(X11Session& x, const std::string& dataDir, const std::string& tag, const EnvList& env = {},
             const std::vector<std::string>& args = {});
  ~JourneyApp();
  bool ok() const { return !window_.empty(); }
  const std::string& window() const { return window_; }
  std::string errors() const { return process_->stderrText(); }
  // Ends the app the way the desktop does and waits for it to go.
  void quit();
  // SIGKILL, as a crash or a power cut ends it: nothing of the app's own
  // shutdown runs. Waits until the process is gone.
  void killNine();

  // The latest box of a widget; sinceMark: only what came after forget().
  std::optional<WidgetBox> box(const std::string& name, int timeoutMs = 8000, bool sinceMark = true);
  // True once the widget is off the screen (hidden, removed or destroyed)
  // or was never shown: a sheet that has left takes no more taps.
  bool gone(const std::string& name, int timeoutMs = 8000);
  bool click(const std::string& name);
  bool type(const std::string& name, const std::string& text);
  void typeText(const std::string& text);
  void keys(const std::vector<std::string>& combos);
  // Presses the mouse at (x, y) of the window and releases it dx, dy away.
  void drag(int x, int y, int dx, int dy);
  // Answers the file dialog the app opened with path.
  bool chooseFile(const std::string& path);
  void shot(const std::string& name);
  void forget();
  // Through the account page's sign-in form; true once the list is back.
  bool signIn(const Account& account);
  // Opens the task's detail page from the list (by its row's title).
  bool openTask(const std::string& title);
  // The page's save action; true once the list is back.
  bool saveAndClose();
  // Like click, for a widget of a long page: scrolls with the wheel until
  // it lies inside the window first.
  bool clickScrolled(const std::string& name);
  // Puts the window over the others: without a window manager a second
  // app's window covers the first, and clicks land on the top one.
  void raise();
  // True once the widget is where typed keys go: focused in the window that
  // GTK itself counts as active (so X focus and the app agree).
  bool focused(const std::string& name, int timeoutMs = 8000);
  // True once the widget has stopped moving (a page that slid in, say).
  bool atRest(const std::string& name) { return restingBox(name).has_value(); }
  // Whether the widget, shown again since the last forget(), stopped moving.
  bool settled(const std::string& name);
  // Types a line into the page's add field (opened by its button when
  // closed) and waits for its row; asList: Tab first makes the line a list.
  bool addLine(const std::string& text, bool asList = false);
  // Opens a list from the page that shows its row, once it has come to rest.
  bool openList(const std::string& title);
  // Ctrl+, until the account page shows the widget.
  bool openAccount(const std::string& expected);

 private:
  // The widget's box once it has stopped moving and has its size.
  std::optional<WidgetBox> restingBox(const std::string& name);
  using Look = ProbeLook;
  Look look(const std::string& name) const { return probeLook(out_, name); }

  X11Session& x_;
  std::string out_;
  std::optional<Process> process_;
  std::string window_;
  size_t mark_ = 0;
};

}  // namespace tamlo::testing
