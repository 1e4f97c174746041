// The question about one stranded tree, shown over the window's content:
// cancel (decide later), delete the local copy, or adopt the entries.
#pragma once

#include <gtkmm.h>

#include <functional>

#include "app/local_data_texts.h"
#include "app/stranded_offer.h"
#include "platform/task.h"

namespace tamlo {
class SyncService;
}

namespace tamlo::ui {

// A tap outside does not close it; Escape and every other dismissal answer
// later. Answers later at once when context is in no shell.
platform::Task<LocalDataChoice> showLocalDataDialog(Gtk::Widget& context, LocalDataTexts texts);

// The offer's ports for the window around context: the dialog, the delete
// confirmation, the server look-up and the "kept" snack bar. Everything
// given must outlive the ports.
StrandedOfferPorts strandedOfferPorts(Gtk::Widget& context, SyncService& sync,
                                      std::function<platform::Task<void>()> initSync);

}  // namespace tamlo::ui
