/*
 * Writes the CSV report to a file by handing a callback to platform::saveUserFile, which gives it
 * the output stream. Each entry is then streamed through a CsvWriter. writeCsvFile runs the same
 * work on the worker thread. Only the saved or failed outcomes are produced here.
 */
#include "times_pane/csv_save.h"

#include "platform/user_file.h"
#include "platform/worker_thread.h"

namespace tamlo::times_pane {

SaveResult writeCsvFileNow(const std::string& path, const std::vector<models::TimeEntry>& entries,
                           const CsvTexts& texts, const LocalZone& zone) {
  // The writer streams straight into the stream saveUserFile provides; no report text is built in
  // memory first.
  const auto saved = platform::saveUserFile(path, [&](std::ostream& out) {
    CsvWriter writer(out, texts, zone);
    writer.begin();
    for (const auto& e : entries) writer.row(e);
  });
  // On failure the error text from saveUserFile is passed on unchanged.
  return saved.ok ? SaveResult{SaveOutcome::saved, {}} : SaveResult{SaveOutcome::failed, saved.error};
}

platform::Task<SaveResult> writeCsvFile(std::string path, std::vector<models::TimeEntry> entries,
                                        CsvTexts texts, LocalZone zone) {
  // The worker owns its copies: nothing it reads changes meanwhile.
  std::function<SaveResult()> writing = [path = std::move(path), entries = std::move(entries),
                                         texts = std::move(texts), zone = std::move(zone)] {
    return writeCsvFileNow(path, entries, texts, zone);
  };
  co_return co_await platform::onWorkerThread<SaveResult>(std::move(writing));
}

}  // namespace tamlo::times_pane
