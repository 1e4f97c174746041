// A hand-driven realtime peer for the socket's tests: every transport the
// socket opens is recorded with the frames it sent, and the test answers.
// Tests read and write frames as {topic, event, payload, ref, join_ref}
// objects; on the wire they are protocol 2.0.0 arrays, as the service sends.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "realtime/realtime_socket.h"

namespace tamlo::realtime::testing {

// [join_ref, ref, topic, event, payload] as an object, and back.
inline nlohmann::json frameObject(const nlohmann::json& array) {
  if (!array.is_array() || array.size() != 5) throw std::runtime_error("not a 2.0.0 frame: " + array.dump());
  return {{"join_ref", array[0]},
          {"ref", array[1]},
          {"topic", array[2]},
          {"event", array[3]},
          {"payload", array[4]}};
}
inline nlohmann::json frameArray(const nlohmann::json& object) {
  const auto field = [&](const char* key) { return object.value(key, nlohmann::json(nullptr)); };
  return nlohmann::json::array(
      {field("join_ref"), field("ref"), field("topic"), field("event"), field("payload")});
}

struct FakeWire {
  RealtimeTransport::Handlers handlers;
  std::vector<nlohmann::json> sent;
  std::vector<std::string> sentText;
  bool closedByClient = false;

  void open() { handlers.opened(); }
  void drop() { handlers.closed(); }
  void deliver(const nlohmann::json& frame) {
    handlers.message((frame.is_object() ? frameArray(frame) : frame).dump());
  }
  // The frames sent with this event, in order.
  std::vector<nlohmann::json> sentEvents(const std::string& event) const {
    std::vector<nlohmann::json> out;
    for (const auto& frame : sent) {
      if (frame["event"] == event) out.push_back(frame);
    }
    return out;
  }
  const nlohmann::json& lastJoin(const std::string& topic) const {
    for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
      if ((*it)["event"] == "phx_join" && (*it)["topic"] == topic) return *it;
    }
    throw std::runtime_error("no join for " + topic);
  }
  // Answers the last join of topic as the service does: the reply, then the
  // system message that the changes are subscribed.
  void acceptJoin(const std::string& topic) {
    const nlohmann::json& join = lastJoin(topic);
    deliver({{"topic", topic},
             {"event", "phx_reply"},
             {"ref", join["ref"]},
             {"join_ref", join["join_ref"]},
             {"payload", {{"status", "ok"}, {"response", {{"postgres_changes", nlohmann::json::array()}}}}}});
    deliver(
        {{"topic", topic},
         {"event", "system"},
         {"ref", nullptr},
         {"join_ref", join["join_ref"]},
         {"payload",
          {{"status", "ok"}, {"message", "Subscribed to PostgreSQL"}, {"extension", "postgres_changes"}}}});
  }
  void change(const std::string& topic, const std::string& table, const std::string& type,
              nlohmann::json record) {
    deliver({{"topic", topic},
             {"event", "postgres_changes"},
             {"ref", nullptr},
             {"payload",
              {{"ids", {1}},
               {"data",
                {{"type", type},
                 {"schema", "public"},
                 {"table", table},
                 {"record", std::move(record)},
                 {"old_record", nlohmann::json::object()},
                 {"columns", nlohmann::json::array()},
                 {"commit_timestamp", "2026-12-15T00:00:00Z"}}}}}});
  }
};

class FakeTransport final : public RealtimeTransport {
 public:
  explicit FakeTransport(std::shared_ptr<FakeWire> wire) : wire_(std::move(wire)) {}
  void open(Handlers handlers) override { wire_->handlers = std::move(handlers); }
  void send(const std::string& text) override {
    wire_->sentText.push_back(text);
    wire_->sent.push_back(frameObject(nlohmann::json::parse(text)));
  }
  void close() override { wire_->closedByClient = true; }

 private:
  std::shared_ptr<FakeWire> wire_;
};

struct FakeRealtimeServer {
  std::vector<std::shared_ptr<FakeWire>> wires;
  std::function<std::unique_ptr<RealtimeTransport>()> factory() {
    return [this] {
      wires.push_back(std::make_shared<FakeWire>());
      return std::make_unique<FakeTransport>(wires.back());
    };
  }
  FakeWire& current() { return *wires.back(); }
};

}  // namespace tamlo::realtime::testing
