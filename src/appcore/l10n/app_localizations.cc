/*
 * Splits locale strings into language, script and country, replaces deprecated language codes, and
 * maps the resulting language to one of the nine generated catalogues. isSupported and
 * lookupAppLocalizations both go through parseLocale and canonicalLanguageCode, so a locale passes
 * the support test exactly when lookup can build a catalogue for it. formatMessage checks a key
 * and its arguments against the message registry before handing the call to the generated
 * dispatcher by sorted index.
 */
#include "l10n/app_localizations.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace tamlo::l10n {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast through unsigned char keeps bytes above 127 a valid argument for std::tolower.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string LocaleCodes::text() const {
  // Empty script or country parts are skipped, so "sr_Latn_RS" comes back whole and a bare "de"
  // stays "de"; the language is always written, even when empty.
  std::string out = language;
  for (const auto* part : {&script, &country}) {
    if (!part->empty()) out += "_" + *part;
  }
  return out;
}

LocaleCodes parseLocale(std::string_view locale) {
  // Encoding and modifier ("de_AT.UTF-8@euro") say nothing about the language.
  locale = locale.substr(0, std::min(locale.find('.'), locale.find('@')));
  // The first part is always the language, lowered. A four-letter part becomes the script only
  // while no script or country is set. The first later non-empty part becomes the country, and any
  // further parts are dropped. "sr-Latn-RS" gives sr/Latn/RS, and "de_AT" gives de//AT. Only the
  // language changes case.
  LocaleCodes codes;
  size_t index = 0;
  size_t start = 0;
  // Using <= lets a trailing separator ("de_") yield one more empty part, which the empty checks
  // then ignore. An empty locale yields an empty language.
  while (start <= locale.size()) {
    size_t end = locale.find_first_of("_-", start);
    std::string_view part =
        locale.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (index == 0) {
      codes.language = lower(part);
    } else if (part.size() == 4 && codes.script.empty() && codes.country.empty()) {
      codes.script = std::string(part);
    } else if (codes.country.empty() && !part.empty()) {
      codes.country = std::string(part);
    }
    ++index;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return codes;
}

std::string canonicalLanguageCode(std::string_view languageCode) {
  static const std::pair<std::string_view, std::string_view> kDeprecated[] = {
      {"in", "id"}, {"iw", "he"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"},
  };
  // Lowering comes first, so "IW" also becomes "he".
  const std::string code = lower(languageCode);
  for (const auto& [old, current] : kDeprecated) {
    if (code == old) return std::string(current);
  }
  return code;
}

UnsupportedLocaleError::UnsupportedLocaleError(const std::string& localeText)
    : std::logic_error("AppLocalizations.delegate failed to load unsupported locale \"" + localeText +
                       "\". The message catalogue was generated without this language, which is a fault "
                       "in its generation; please report it.") {}

bool isSupported(std::string_view locale) {
  const std::string code = canonicalLanguageCode(parseLocale(locale).language);
  return std::find(kSupportedLanguageCodes.begin(), kSupportedLanguageCodes.end(), code) !=
         kSupportedLanguageCodes.end();
}

std::unique_ptr<AppLocalizations> lookupAppLocalizations(std::string_view locale) {
  const LocaleCodes codes = parseLocale(locale);
  const std::string code = canonicalLanguageCode(codes.language);
  // The returned view points into the static array, so the code handed to createForCode outlives
  // this call.
  for (auto supported : kSupportedLanguageCodes) {
    if (code == supported) return detail::createForCode(supported);
  }
  // The error reports the parsed codes and not the raw input, so "xx_YY.UTF-8" is reported as
  // "xx_YY".
  throw UnsupportedLocaleError(codes.text());
}

std::string formatMessage(const AppLocalizations& catalogue, std::string_view key,
                          const std::vector<MessageArg>& args) {
  const auto& keys = detail::sortedMessageKeys();
  // A binary search, so sortedMessageKeys must be in ascending order. The position found is also
  // the index callMessage expects.
  auto it = std::lower_bound(keys.begin(), keys.end(), key);
  if (it == keys.end() || *it != key) {
    throw std::invalid_argument("unknown message key \"" + std::string(key) + "\"");
  }
  const auto& infos = messageInfos();
  // messageInfos is in English-table order and not sorted, so this is a linear scan. Dereferencing
  // without an end check relies on it listing every key in sortedMessageKeys.
  auto info = std::find_if(infos.begin(), infos.end(), [&](const MessageInfo& m) { return m.key == key; });
  if (args.size() != info->params.size()) {
    throw std::invalid_argument("message \"" + std::string(key) + "\" takes " +
                                std::to_string(info->params.size()) + " arguments, not " +
                                std::to_string(args.size()));
  }
  for (size_t i = 0; i < args.size(); ++i) {
    // Both integer and count parameters take int64_t; only text parameters take a string.
    const bool wantInt = info->params[i].type != ParamType::text;
    if (std::holds_alternative<int64_t>(args[i]) != wantInt) {
      throw std::invalid_argument("argument " + std::string(info->params[i].name) + " of message \"" +
                                  std::string(key) + "\" must be " + (wantInt ? "an integer" : "a text"));
    }
  }
  return detail::callMessage(static_cast<size_t>(it - keys.begin()), catalogue, args);
}

}  // namespace tamlo::l10n
