// The page on which the user edits one task: header actions, title, due
// row, the notes in their editors and the formatting toolbar. Decisions come
// from DetailPageState; this class only shows them and hands edits in.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "attachments/detail_media.h"
#include "detail/author_pictures_gtk.h"
#include "detail/avatar_source.h"
#include "detail/detail_page_state.h"
#include "detail/mail_section.h"
#include "platform/task.h"
#include "richtext/rich_text_widget.h"
#include "settings/settings_service.h"
#include "widgets/page_chrome.h"
#include "widgets/page_navigator.h"

namespace tamlo {
class TreeChanges;
}  // namespace tamlo

namespace tamlo::detail {

struct DetailDependencies {
  const TeamService& teams;
  platform::Clock& clock;
  std::function<std::optional<NoteUser>()> user;
  AvatarSource& avatars;
  // Notifies when the tree under the page may have been replaced.
  ChangeNotifier& rootSource;
  std::function<TodoNodePtr()> currentRoot;
  // Whether a timer runs on the task (a paused one counts).
  std::function<bool()> timerRunsOnTask;
  // Files and pictures; null: the page offers neither.
  attachments::DetailMedia* media = nullptr;
  // False: pictures only, no attachments section (the files of a task
  // someone else owns are not the user's to add to).
  bool offerFiles = true;
  // The setting the recurrence sheet's assignee-reset choice names.
  std::function<bool()> recurResetAssignee = {};
  // The task's owner and assignee buttons, handed what to run after a
  // change; empty: the header shows none.
  std::function<Gtk::Widget*(std::function<void()> onChanged)> ownerButtons = {};
  // The change counter of the tree the task lies in: the page shows what
  // other screens changed. None: nothing else edits that tree.
  TreeChanges* treeChanges = nullptr;
  // The task's mails; an unset port: no mail section.
  DetailMailPort mail = {};
};

// Guarded from the shell's Escape: the page's own key handling asks before
// leaving, wherever the focus is.
class DetailPage : public Gtk::Overlay, public widgets::EscapeGuardedPage {
 public:
  DetailPage(DetailOptions options, DetailDependencies deps);
  ~DetailPage() override;

  DetailPageState& state() { return *state_; }
  richtext::RichTextView* editor(size_t index) { return index < editors_.size() ? editors_[index] : nullptr; }
  size_t editorCount() const { return editors_.size(); }

  // Back button, Escape and navigator pops end here: asks while dirty.
  void requestLeave();
  bool leaveDialogOpen() const { return leaveOpen_; }
  // The leave dialog's answer: true save, false discard, none dismissed.
  void answerLeave(std::optional<bool> answer);
  // Writes the editors into the task, reports it and closes the page.
  void save();
  void addNote();
  // The title's rename: a tap on the title starts it, Enter or leaving the
  // field ends it.
  void startRename();
  void commitRename();
  void toggleEditArchived(size_t index);
  bool closed() const { return closed_; }
  // Shown while the task is deleted (elsewhere) under the open page; restore
  // puts it back with what the page holds.
  bool deletedNoticeShown() const { return deletedNotice_.get_visible(); }
  void restoreDeleted();
  // Shown once the user may no longer edit the task, with the typed text
  // to copy when there was any.
  bool lockNoticeShown() const { return lockNotice_.get_visible(); }
  // The task can only be read here, and the page says so.
  bool readOnlyNoticeShown() const { return readOnlyNotice_.get_visible(); }
  void copyUnsavedText();
  // Puts a picture into the note active now (an address or a data address);
  // false when that note is read-only. The sketch pad hands its PNG here.
  bool insertImageAtCursor(const std::string& source);
  // The toolbar's picture actions: from a file, from the clipboard.
  void insertImageFromFile();
  void insertSketch();
  void pasteImageFromClipboard();

 protected:
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;

 private:
  DetailControls controls() const;
  void buildHeader();
  void buildTitle();
  void refreshDueRow();
  void buildBody();
  void buildNotes(Gtk::Box& column);
  bool showsMailSectionHere() const;
  Gtk::Widget* makeSeparator(size_t index);
  // A separator's author address and its seal time (none while a draft).
  struct SealLine {
    Gtk::Label* author;
    Gtk::Label* when;
  };
  void fitSealLine(const SealLine& line);
  Gtk::Widget* makeRoundHistory();
  void fitRoundHistory();
  void buildToolbar();
  std::function<void()> darkenSheet(Gtk::Widget& content);
  void wireEditor(richtext::RichTextView& editor, size_t index);
  std::vector<std::string> editorContents() const;
  void close();
  void buildDeletedNotice();
  void onTeamsChanged();
  void showLocked();
  void showReadOnly();
  void endRename();
  void onToggleDone();
  void pickDue();
  void pickRecurrence();
  void pickBillable();
  void onRootChanged();
  void refreshAfterTreeChange();
  bool onKey(GdkEventKey* event);
  bool onUnclaimedEscape() override;
  // Escape on the page: the leave dialog, the title rename, else leaving.
  void escape();
  // Gives editor index the focus and scrolls it to the top of the notes.
  void focusEditor(size_t index);
  void scrollToEditor(size_t index);
  void takeInChanges();
  void showSnack(std::string text, int durationMs);
  platform::Task<void> placeImage(std::string bytes, std::string extension);
  platform::Task<void> runInsertImageFromFile();

  std::shared_ptr<DetailPageState> state_;
  DetailDependencies deps_;
  // One picture lookup per author for all separators, rebuilt ones too.
  std::shared_ptr<AuthorPictures> pictures_;
  std::vector<richtext::RichTextView*> editors_;
  std::vector<SealLine> sealLines_;

  Gtk::Box frame_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::EventBox headerBand_;
  Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 4};
  Gtk::Widget* actionsBar_ = nullptr;
  Gtk::Widget* ownerButtons_ = nullptr;
  Gtk::Box titleBox_{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::Label title_;
  Gtk::EventBox titleTap_;
  Gtk::Entry titleEntry_;
  Gtk::Stack titleStack_;
  widgets::SwipeTitle* swipeTitle_ = nullptr;
  Gtk::EventBox deletedNotice_;
  Gtk::EventBox lockNotice_;
  Gtk::EventBox readOnlyNotice_;
  Gtk::Widget* toolbar_ = nullptr;
  Gtk::EventBox dueBand_;
  Gtk::Box dueRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Box body_{Gtk::ORIENTATION_VERTICAL, 0};

  Gtk::EventBox leaveScrim_;
  Gtk::Box leaveCard_{Gtk::ORIENTATION_VERTICAL, 12};
  bool leaveOpen_ = false;
  bool editingTitle_ = false;
  bool titleFocusPending_ = false;
  bool closed_ = false;
  int lastWidth_ = 0;
  int lastHeight_ = 0;
  Gtk::ScrolledWindow* rounds_ = nullptr;
  // The notes' scroller and column (none on a page that hides its notes).
  Gtk::ScrolledWindow* notesScroll_ = nullptr;
  Gtk::Box* notesColumn_ = nullptr;
  ListenerSubscription rootSub_, treeSub_, teamsSub_;
  platform::Lifetime lifetime_;
};

}  // namespace tamlo::detail
