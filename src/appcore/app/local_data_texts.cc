/*
 * Turns a scanned stranded tree into the dialog's strings. The message counts tasks and lists
 * together and differs between signed-out work and another account's tree; the adopt label appears
 * only when adoptable.
 */
#include "app/local_data_texts.h"

#include "l10n/app_localizations.h"

namespace tamlo {

LocalDataTexts localDataTexts(const StrandedLocalTree& tree, bool adoptable,
                              const l10n::AppLocalizations& texts) {
  const int64_t count = tree.taskCount + tree.listCount;
  LocalDataTexts out;
  out.title = texts.localDataFoundTitle();
  out.message = tree.source == StrandedSource::otherAccount ? texts.localDataFoundOtherAccount(count)
                                                            : texts.localDataFoundLoggedOut(count);
  if (!tree.sampleTitles.empty()) {
    std::string joined;
    // Example: samples "Milk" and "Rent" join as "Milk, Rent"; with no samples, examples stays
    // empty.
    for (const std::string& title : tree.sampleTitles) joined += (joined.empty() ? "" : ", ") + title;
    out.examples = texts.localDataFoundExamples(joined);
  }
  out.hint = texts.localDataFoundHint();
  out.cancelLabel = texts.localDataFoundNote();
  out.discardLabel = texts.localDataDiscardAction();
  if (adoptable) out.adoptLabel = texts.localDataAdopt();
  return out;
}

}  // namespace tamlo
