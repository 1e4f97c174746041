/*
 * Keeps the process-wide catalogue in a function-local static, loaded for German first.
 * textsShared hands out shared ownership that keeps a catalogue alive after a switch.
 */
#include "l10n/app_texts.h"

namespace tamlo::ui {
namespace {

std::shared_ptr<const l10n::AppLocalizations>& current() {
  static std::shared_ptr<const l10n::AppLocalizations> c = l10n::AppLocalizationsDelegate().load("de");
  return c;
}

}  // namespace

const l10n::AppLocalizations& texts() {
  return *current();
}
std::shared_ptr<const l10n::AppLocalizations> textsShared() {
  return current();
}

void setTextsLocale(std::string_view locale) {
  l10n::AppLocalizationsDelegate delegate;
  // An unsupported locale falls back to German instead of throwing.
  current() = delegate.isSupported(locale) ? delegate.load(locale) : delegate.load("de");
}

}  // namespace tamlo::ui
