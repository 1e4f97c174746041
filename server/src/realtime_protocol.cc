#include "realtime_protocol.h"

#include <algorithm>

namespace tamlo::server::realtime {

namespace {

const char* const kEvents[] = {"*", "INSERT", "UPDATE", "DELETE"};

// in.(a,b,"c,d"): values split at commas outside double quotes; \ escapes.
std::optional<std::vector<std::string>> listValues(const std::string& text) {
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') return std::nullopt;
  std::vector<std::string> out(1);
  bool quoted = false;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    const char c = text[i];
    if (quoted && c == '\\' && i + 2 < text.size()) {
      out.back() += text[++i];
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  if (quoted) return std::nullopt;
  return out;
}

std::optional<std::string> asText(const nlohmann::json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

}  // namespace

std::optional<Filter> parseFilter(const std::string& text) {
  const auto eq = text.find('=');
  if (eq == std::string::npos || eq == 0) return std::nullopt;
  const auto dot = text.find('.', eq + 1);
  if (dot == std::string::npos) return std::nullopt;
  Filter filter{text.substr(0, eq), text.substr(eq + 1, dot - eq - 1), {}};
  const std::string value = text.substr(dot + 1);
  if (filter.op == "eq" || filter.op == "neq") {
    filter.values = {value};
  } else if (filter.op == "in") {
    auto values = listValues(value);
    if (!values) return std::nullopt;
    filter.values = std::move(*values);
  } else {
    return std::nullopt;
  }
  return filter;
}

bool filterMatches(const Filter& filter, const nlohmann::json& row) {
  if (!row.is_object()) return false;
  const auto it = row.find(filter.column);
  if (it == row.end()) return false;
  const auto text = asText(*it);
  if (!text) return false;
  if (filter.op == "neq") return *text != filter.values.front();
  for (const auto& v : filter.values) {
    if (*text == v) return true;
  }
  return false;
}

std::optional<std::string> readBinding(const nlohmann::json& entry, Binding& binding) {
  if (!entry.is_object()) return "each postgres_changes entry must be an object";
  const auto text = [&](const char* key, const char* fallback) {
    const auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
  };
  binding.event = text("event", "");
  binding.schema = text("schema", "public");
  binding.table = text("table", "");
  binding.filterText = text("filter", "");
  if (std::find(std::begin(kEvents), std::end(kEvents), binding.event) == std::end(kEvents))
    return "unknown event \"" + binding.event + "\"";
  if (binding.schema != "public") return "only the public schema is served";
  if (!binding.filterText.empty()) {
    binding.filter = parseFilter(binding.filterText);
    if (!binding.filter) return "unsupported filter \"" + binding.filterText + "\"";
  }
  return std::nullopt;
}

bool bindingMatches(const Binding& binding, const std::string& table, const std::string& type,
                    const nlohmann::json& row) {
  if (binding.table != table) return false;
  if (binding.event != "*" && binding.event != type) return false;
  return !binding.filter || filterMatches(*binding.filter, row);
}

std::string frame(const std::string& topic, const std::string& event, const nlohmann::json& payload,
                  const nlohmann::json& ref, const nlohmann::json& joinRef) {
  nlohmann::json out = {{"topic", topic}, {"event", event}, {"payload", payload}, {"ref", ref}};
  if (!joinRef.is_null()) out["join_ref"] = joinRef;
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string replyOk(const std::string& topic, const nlohmann::json& response, const nlohmann::json& ref,
                    const nlohmann::json& joinRef) {
  return frame(topic, "phx_reply", {{"status", "ok"}, {"response", response}}, ref, joinRef);
}

std::string replyError(const std::string& topic, const std::string& reason, const nlohmann::json& ref,
                       const nlohmann::json& joinRef) {
  return frame(topic, "phx_reply", {{"status", "error"}, {"response", {{"reason", reason}}}}, ref, joinRef);
}

std::string channelName(const std::string& topic) {
  constexpr std::string_view prefix = "realtime:";
  return topic.rfind(prefix, 0) == 0 ? topic.substr(prefix.size()) : topic;
}

std::string changeFrame(const std::string& topic, const std::vector<long>& ids, const std::string& dataText) {
  std::string out = R"({"topic":)" + nlohmann::json(topic).dump() +
                    R"(,"event":"postgres_changes","payload":{"ids":)" + nlohmann::json(ids).dump() +
                    R"(,"data":)";
  out.reserve(out.size() + dataText.size() + 16);
  out += dataText;
  out += R"(},"ref":null})";
  return out;
}

}  // namespace tamlo::server::realtime
