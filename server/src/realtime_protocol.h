// The realtime wire form (Phoenix channel frames, protocol 1.0.0 objects or
// 2.0.0 arrays, as the client asks when it connects) and the
// rules of a postgres_changes binding: which event, table and filter it asks
// for, and whether a change matches it.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tamlo::server::realtime {

// "column=op.value" with op eq, neq or in (in.(a,b,"c,d")).
struct Filter {
  std::string column;
  std::string op;
  std::vector<std::string> values;
};

std::optional<Filter> parseFilter(const std::string& text);
// A null or absent column never matches.
bool filterMatches(const Filter& filter, const nlohmann::json& row);

struct Binding {
  long id = 0;
  std::string event;  // *, INSERT, UPDATE or DELETE
  std::string schema;
  std::string table;
  std::string filterText;
  std::optional<Filter> filter;
};

// Reads one entry of config.postgres_changes; an error text when it asks for
// something the server cannot serve.
std::optional<std::string> readBinding(const nlohmann::json& entry, Binding& binding);
// Whether a change of `type` to `table` with the row image `row` (the new
// row, or the old one for a deletion) is one the binding asks for.
bool bindingMatches(const Binding& binding, const std::string& table, const std::string& type,
                    const nlohmann::json& row);

// How a socket's frames are written: 1.0.0 {"topic","event","payload","ref",
// "join_ref"} objects or 2.0.0 [join_ref, ref, topic, event, payload] arrays.
enum class Serializer { V1, V2 };

// The serializer a client's `vsn` asks for (none: 1.0.0); empty when unknown.
std::optional<Serializer> serializerFor(const char* vsn);

struct Message {
  std::string topic;
  std::string event;
  nlohmann::json payload;
  nlohmann::json ref;
  nlohmann::json joinRef;
};

// One frame the client sent; empty when it is not one in this serializer.
std::optional<Message> readMessage(Serializer serializer, const nlohmann::json& frame);

// One frame (ref and join_ref as given, null when empty).
std::string frame(Serializer serializer, const std::string& topic, const std::string& event,
                  const nlohmann::json& payload, const nlohmann::json& ref = nullptr,
                  const nlohmann::json& joinRef = nullptr);
std::string replyOk(Serializer serializer, const std::string& topic, const nlohmann::json& response,
                    const nlohmann::json& ref, const nlohmann::json& joinRef);
std::string replyError(Serializer serializer, const std::string& topic, const std::string& reason,
                       const nlohmann::json& ref, const nlohmann::json& joinRef);
// The channel's name as the system messages carry it (the topic without "realtime:").
std::string channelName(const std::string& topic);
// A postgres_changes frame around `dataText`, the change's data object already
// written out once for every receiver.
std::string changeFrame(Serializer serializer, const std::string& topic, const std::vector<long>& ids,
                        const std::string& dataText);

}  // namespace tamlo::server::realtime
