// Named message ports within the process: a receiver registers under a name,
// a sender looks the name up and sends a text. The timer actions of a
// notification reach the time tracking service through one.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace tamlo {

class MessagePorts {
 public:
  using Receiver = std::function<void(const std::string& message)>;

  // False when the name is taken.
  bool registerPort(const std::string& name, Receiver receiver) {
    return ports_.emplace(name, std::move(receiver)).second;
  }
  void removePort(const std::string& name) { ports_.erase(name); }
  // False when nobody listens under name.
  bool send(const std::string& name, const std::string& message) const {
    const auto port = ports_.find(name);
    if (port == ports_.end()) return false;
    port->second(message);
    return true;
  }

 private:
  std::map<std::string, Receiver> ports_;
};

}  // namespace tamlo
