// The catalogue as data: every message's key, kind and parameters, and a
// call by key (for tests, the screens harness and text checks).
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tamlo::l10n {

class AppLocalizations;

enum class MessageKind { plain, placeholders, plural };
// count: an integer that only picks the plural form; no text writes it.
enum class ParamType { text, integer, count };

struct MessageParam {
  std::string_view name;
  ParamType type;
};

struct MessageInfo {
  std::string_view key;
  MessageKind kind;
  std::vector<MessageParam> params;  // a plural message's count is the last
};

using MessageArg = std::variant<std::string, int64_t>;

// Every message in the order of the English table.
const std::vector<MessageInfo>& messageInfos();

// The languages whose table did not exist when the catalogue was generated
// (they show the English texts meanwhile).
const std::vector<std::string>& missingLanguageTables();

// A message by key with its arguments in parameter order. Throws
// std::invalid_argument for an unknown key or arguments that do not fit.
std::string formatMessage(const AppLocalizations& catalogue, std::string_view key,
                          const std::vector<MessageArg>& args = {});

namespace detail {
const std::vector<std::string_view>& sortedMessageKeys();
std::string callMessage(size_t sortedIndex, const AppLocalizations& l, const std::vector<MessageArg>& a);
std::unique_ptr<AppLocalizations> createForCode(std::string_view code);
}  // namespace detail

}  // namespace tamlo::l10n
