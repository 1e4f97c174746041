/*
 * Builds a support page that shows the report as selectable monospace text, with a button that
 * copies the report to the clipboard and shows a short confirmation on the page.
 */
#include "account_page/diagnostics_page.h"

#include "account_page/account_kit_widget.h"
#include "l10n/app_texts.h"

namespace tamlo::account {

using theme::PaletteRole;
using ui::texts;

DiagnosticsPage::DiagnosticsPage(std::string report)
    : AuthPage({.name = "tamlo-diagnostics-page",
                .titleBar = true,
                .backButton = true,
                .title = texts().diagnosticsTitle()}),
      report_(std::move(report)) {
  auto* text = makeLabel(report_, PaletteRole::textBody, 12);
  text->set_name("tamlo-diagnostics-report");
  text->set_selectable(true);
  text->get_style_context()->add_class("monospace");
  column().pack_start(*text, false, false);
  auto* copy =
      makeTextButton(texts().apiKeysCopyAction(), "tamlo-diagnostics-copy", PaletteRole::accent, [this] {
        Gtk::Clipboard::get()->set_text(report_);
        accounts::showAuthMessage(*this, texts().diagnosticsCopied(), 2000);
      });
  copy->set_halign(Gtk::ALIGN_START);
  column().pack_start(*copy, false, false);
}

}  // namespace tamlo::account
