/*
 * Stateless helpers for the realtime wire form. parseFilter, listValues and readBinding turn a
 * client's postgres_changes entry into a Binding, and bindingMatches and filterMatches test a
 * change's row image against it. serializerFor picks the 1.0.0 object or 2.0.0 array form from
 * vsn; readMessage reads an incoming frame into a Message, and frame, replyOk, replyError and
 * changeFrame write frames in the same form. changeFrame splices already-written data text into
 * the frame by string joining, so a change's data object is serialized once for all receivers.
 */
#include "realtime_protocol.h"

#include <algorithm>

namespace tamlo::server::realtime {

namespace {

// "*" stands for all three change types.
const char* const kEvents[] = {"*", "INSERT", "UPDATE", "DELETE"};

// in.(a,b,"c,d"): values split at commas outside double quotes; \ escapes.
std::optional<std::vector<std::string>> listValues(const std::string& text) {
  // Rejects text not wrapped in parentheses. Quotes are dropped and, inside quotes, a backslash
  // takes the next character literally: (a,b,"c,d") gives a, b and c,d, while () gives one empty
  // value.
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') return std::nullopt;
  // Starts with one empty value so the first character has somewhere to go.
  std::vector<std::string> out(1);
  bool quoted = false;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    const char c = text[i];
    // The i + 2 bound keeps an escape from consuming the closing parenthesis.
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
  // An unterminated quote rejects the whole list.
  if (quoted) return std::nullopt;
  return out;
}

// A null gives no text, so it never matches. Strings compare as their raw text and anything else
// as its JSON dump: the number 5 matches "5", true matches "true".
std::optional<std::string> asText(const nlohmann::json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

}  // namespace

// The column runs up to the first '=', the op up to the next '.', and the value is everything
// after it: "id=in.(1,2)" gives column id, op in, values 1 and 2; "name=eq.a.b" gives the value
// "a.b".
std::optional<Filter> parseFilter(const std::string& text) {
  const auto eq = text.find('=');
  // An empty column name is rejected.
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
  // neq holds a single value; eq and in both pass when any listed value equals the text.
  if (filter.op == "neq") return *text != filter.values.front();
  for (const auto& v : filter.values) {
    if (*text == v) return true;
  }
  return false;
}

// Missing or non-string fields take the fallbacks. A missing event falls back to the empty string,
// which is not in kEvents, so it is rejected; a missing schema counts as public.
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
  // An empty filter text means no filter, not a failed one.
  if (!binding.filterText.empty()) {
    binding.filter = parseFilter(binding.filterText);
    if (!binding.filter) return "unsupported filter \"" + binding.filterText + "\"";
  }
  return std::nullopt;
}

bool bindingMatches(const Binding& binding, const std::string& table, const std::string& type,
                    const nlohmann::json& row) {
  // Table names compare exactly, with no schema prefix.
  if (binding.table != table) return false;
  if (binding.event != "*" && binding.event != type) return false;
  return !binding.filter || filterMatches(*binding.filter, row);
}

std::optional<Serializer> serializerFor(const char* vsn) {
  // A client that sends no vsn gets 1.0.0.
  const std::string_view asked = vsn != nullptr ? vsn : "1.0.0";
  if (asked == "1.0.0") return Serializer::V1;
  if (asked == "2.0.0") return Serializer::V2;
  return std::nullopt;
}

std::optional<Message> readMessage(Serializer serializer, const nlohmann::json& frame) {
  const auto text = [](const nlohmann::json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
  };
  Message out;
  if (serializer == Serializer::V2) {
    // A 2.0.0 frame is a five-element array read by position; a topic or event that is not a
    // string becomes empty instead of rejecting the frame.
    if (!frame.is_array() || frame.size() != 5) return std::nullopt;
    out = {text(frame[2]), text(frame[3]), frame[4], frame[1], frame[0]};
    return out;
  }
  if (!frame.is_object()) return std::nullopt;
  const auto field = [&](const char* key) {
    const auto it = frame.find(key);
    return it != frame.end() ? *it : nlohmann::json(nullptr);
  };
  // A 1.0.0 frame's missing fields become null, or an empty string for topic and event.
  out = {text(field("topic")), text(field("event")), field("payload"), field("ref"), field("join_ref")};
  return out;
}

std::string frame(Serializer serializer, const std::string& topic, const std::string& event,
                  const nlohmann::json& payload, const nlohmann::json& ref, const nlohmann::json& joinRef) {
  nlohmann::json out;
  if (serializer == Serializer::V2) {
    out = nlohmann::json::array({joinRef, ref, topic, event, payload});
  } else {
    out = {{"topic", topic}, {"event", event}, {"payload", payload}, {"ref", ref}};
    // The 1.0.0 form leaves join_ref out entirely when it is null.
    if (!joinRef.is_null()) out["join_ref"] = joinRef;
  }
  // The replace error handler substitutes invalid UTF-8 instead of letting dump throw.
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string replyOk(Serializer serializer, const std::string& topic, const nlohmann::json& response,
                    const nlohmann::json& ref, const nlohmann::json& joinRef) {
  return frame(serializer, topic, "phx_reply", {{"status", "ok"}, {"response", response}}, ref, joinRef);
}

std::string replyError(Serializer serializer, const std::string& topic, const std::string& reason,
                       const nlohmann::json& ref, const nlohmann::json& joinRef) {
  return frame(serializer, topic, "phx_reply", {{"status", "error"}, {"response", {{"reason", reason}}}}, ref,
               joinRef);
}

std::string channelName(const std::string& topic) {
  constexpr std::string_view prefix = "realtime:";
  // rfind at position 0 tests for the prefix only: "realtime:room1" gives "room1", and a topic
  // without the prefix comes back unchanged.
  return topic.rfind(prefix, 0) == 0 ? topic.substr(prefix.size()) : topic;
}

std::string changeFrame(Serializer serializer, const std::string& topic, const std::vector<long>& ids,
                        const std::string& dataText) {
  // Topic and ids go through the JSON writer so they are escaped; dataText is inserted verbatim
  // and must already be a JSON object.
  const std::string topicText = nlohmann::json(topic).dump();
  const std::string idsText = nlohmann::json(ids).dump();
  std::string out;
  // The 96 extra bytes cover the fixed text around the three parts.
  out.reserve(topicText.size() + idsText.size() + dataText.size() + 96);
  if (serializer == Serializer::V2) {
    // A change frame carries null join_ref and ref in both forms.
    out = "[null,null," + topicText + R"(,"postgres_changes",{"ids":)" + idsText + R"(,"data":)";
    out += dataText;
    out += "}]";
  } else {
    out = R"({"topic":)" + topicText + R"(,"event":"postgres_changes","payload":{"ids":)" + idsText +
          R"(,"data":)";
    out += dataText;
    out += R"(},"ref":null})";
  }
  return out;
}

}  // namespace tamlo::server::realtime
