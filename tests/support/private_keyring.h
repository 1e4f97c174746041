// A private session bus with an unlocked keyring for programs a test starts,
// so that what they keep in the Secret Service survives a restart. The bus,
// the keyring's files and its sockets live in the test's own folder; the
// test process itself keeps its environment.
#pragma once

#include <sys/types.h>

#include <string>

#include "support/x11_session.h"

namespace tamlo::testing {

class PrivateKeyring {
 public:
  // Starts the bus and the keyring under folder; available() tells whether
  // both answer.
  explicit PrivateKeyring(const std::string& folder);
  ~PrivateKeyring();
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  bool available() const { return ready_; }
  // What a started program needs to reach the keyring.
  EnvList env() const;

 private:
  bool startBus();
  bool startKeyring();
  bool secretsAnswer() const;

  std::string folder_;
  std::string address_;
  pid_t bus_ = -1;
  pid_t keyring_ = -1;
  bool ready_ = false;
};

}  // namespace tamlo::testing
