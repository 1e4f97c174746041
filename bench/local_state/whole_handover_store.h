// A store that hands a background document to the disk only once it is
// complete, as saves did before the writer took slices as they came: every
// call goes to the wrapped store except beginStringInBackground. The twin
// of the saves' benchmarks.
#pragma once

#include <memory>
#include <string>

#include "support/forwarding_preference_store.h"

namespace tamlo::bench {

class WholeHandoverStore final : public testing::ForwardingPreferenceStore {
 public:
  explicit WholeHandoverStore(std::shared_ptr<platform::PreferenceStore> store) { inner = std::move(store); }

  void setStringInBackground(const std::string& k, std::shared_ptr<const std::string> v,
                             std::function<void(bool)> done) override {
    inner->setStringInBackground(k, std::move(v), std::move(done));
  }
  std::unique_ptr<platform::StringReader> openStringReader(const std::string& k) const override {
    return inner->openStringReader(k);
  }
  void close() override { inner->close(); }
};

}  // namespace tamlo::bench
