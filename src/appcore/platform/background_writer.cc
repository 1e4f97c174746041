#include "platform/background_writer.h"

#include <utility>

namespace tamlo::platform {

// Crosses to the main context; alive is only read and cleared there.
struct BackgroundWriter::Delivery {
  std::shared_ptr<bool> alive;
  Slot slot;
  Outcome outcome;
};

BackgroundWriter::BackgroundWriter(WriteFn write, TidyFn tidy)
    : write_(std::move(write)),
      tidy_(std::move(tidy)),
      context_(g_main_context_ref_thread_default()),
      thread_([this] { run(); }) {}

BackgroundWriter::~BackgroundWriter() {
  *alive_ = false;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  g_main_context_unref(context_);
}

void BackgroundWriter::write(const std::string& key, Bytes value, Done done) {
  writePieces(key, {StringPiece(std::move(value))}, std::move(done));
}

void BackgroundWriter::writePieces(const std::string& key, StringPieces pieces, Done done) {
  {
    std::lock_guard lock(mutex_);
    Slot& slot = queued_[key];
    if (slot.carrier) slot.replaced.push_back(std::move(slot.carrier));
    slot.pieces = std::move(pieces);
    slot.carrier = std::move(done);
  }
  wake_.notify_one();
}

void BackgroundWriter::drain() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queued_.empty() && inFlight_ == 0; });
}

void BackgroundWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
    if (queued_.empty()) return;  // stopping, and everything written
    auto node = queued_.extract(queued_.begin());
    ++inFlight_;
    lock.unlock();
    Slot& slot = node.mapped();
    Outcome outcome = write_(node.key(), slot.pieces);
    slot.pieces.clear();  // the caller may reuse its buffers once done runs
    deliver(std::move(slot), outcome);
    if (tidy_) tidy_();
    lock.lock();
    --inFlight_;
    if (queued_.empty() && inFlight_ == 0) idle_.notify_all();
  }
}

void BackgroundWriter::deliver(Slot slot, const Outcome& outcome) {
  if (!slot.carrier && slot.replaced.empty()) return;
  auto* delivery = new Delivery{alive_, std::move(slot), outcome};
  // Always a source on the caller's context: invoking it directly would run
  // the callbacks on this thread whenever nobody held the context, and a
  // loop already waiting in poll would never hear of them.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* d = static_cast<Delivery*>(data);
        if (!*d->alive) return G_SOURCE_REMOVE;
        for (auto& done : d->slot.replaced) {
          if (done) done(Outcome{d->outcome.saved, nullptr});
        }
        if (d->slot.carrier) d->slot.carrier(d->outcome);
        return G_SOURCE_REMOVE;
      },
      delivery, [](gpointer data) { delete static_cast<Delivery*>(data); });
  g_source_attach(source, context_);
  g_source_unref(source);
}

}  // namespace tamlo::platform
