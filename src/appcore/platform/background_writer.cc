#include "platform/background_writer.h"

#include <deque>
#include <utility>

namespace tamlo::platform {

// Shared by the caller's end and the writer thread; guarded by the writer's mutex.
struct BackgroundWriter::StreamState {
  std::string key;
  std::deque<Bytes> pieces;
  bool finished = false;
  bool abandoned = false;
  std::vector<Done> dones;
};

class BackgroundWriter::QueuedPieces final : public Pieces {
 public:
  QueuedPieces(BackgroundWriter& writer, StreamState& state) : writer_(writer), state_(state) {}
  Bytes next() override {
    std::unique_lock lock(writer_.mutex_);
    writer_.pieces_.wait(lock,
                         [this] { return !state_.pieces.empty() || state_.finished || state_.abandoned; });
    if (state_.abandoned || state_.pieces.empty()) return nullptr;
    Bytes piece = std::move(state_.pieces.front());
    state_.pieces.pop_front();
    return piece;
  }
  bool abandoned() const override {
    std::lock_guard lock(writer_.mutex_);
    return state_.abandoned;
  }

 private:
  BackgroundWriter& writer_;
  StreamState& state_;
};

class BackgroundWriter::ListedPieces final : public Pieces {
 public:
  explicit ListedPieces(const std::vector<Bytes>& pieces) : pieces_(pieces) {}
  Bytes next() override { return next_ < pieces_.size() ? pieces_[next_++] : nullptr; }
  bool abandoned() const override { return false; }

 private:
  const std::vector<Bytes>& pieces_;
  size_t next_ = 0;
};

// Crosses to the main context; alive is only read and cleared there.
struct BackgroundWriter::Delivery {
  std::shared_ptr<bool> alive;
  std::vector<Done> dones;
  bool saved;
};

BackgroundWriter::Stream::Stream(BackgroundWriter* writer, std::shared_ptr<StreamState> state)
    : writer_(writer), state_(std::move(state)) {}

BackgroundWriter::Stream::~Stream() {
  if (!writer_) return;
  std::lock_guard lock(writer_->mutex_);
  writer_->abandonLocked(*state_);
  writer_->streams_.erase(this);
}

bool BackgroundWriter::Stream::append(Bytes piece) {
  if (!writer_) return false;
  {
    std::lock_guard lock(writer_->mutex_);
    if (state_->abandoned || state_->finished) return false;
    state_->pieces.push_back(std::move(piece));
  }
  writer_->pieces_.notify_all();
  return true;
}

bool BackgroundWriter::Stream::finish(Done done) {
  if (!writer_) return false;
  {
    std::lock_guard lock(writer_->mutex_);
    if (state_->abandoned || state_->finished) return false;
    state_->finished = true;
    if (done) state_->dones.push_back(std::move(done));
  }
  writer_->pieces_.notify_all();
  return true;
}

BackgroundWriter::BackgroundWriter(WriteFn write, StreamFn stream, TidyFn tidy)
    : write_(std::move(write)),
      stream_(std::move(stream)),
      tidy_(std::move(tidy)),
      context_(g_main_context_ref_thread_default()),
      thread_([this] { run(); }) {}

BackgroundWriter::~BackgroundWriter() {
  *alive_ = false;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    abandonUnfinishedLocked();
    for (Stream* stream : streams_) stream->writer_ = nullptr;
    streams_.clear();
  }
  wake_.notify_all();
  thread_.join();
  g_main_context_unref(context_);
}

void BackgroundWriter::write(const std::string& key, Bytes value, Done done) {
  writePieces(key, {std::move(value)}, std::move(done));
}

void BackgroundWriter::writePieces(const std::string& key, std::vector<Bytes> pieces, Done done) {
  {
    std::lock_guard lock(mutex_);
    // A stream not finished yet would end up newer than this value.
    if (inFlightStream_ && inFlightKey_ == key) abandonLocked(*inFlightStream_);
    if (auto it = queued_.find(key); it != queued_.end() && it->second.stream)
      abandonLocked(*it->second.stream);
    Slot& slot = queued_[key];
    if (slot.stream) {
      for (Done& d : slot.stream->dones) slot.dones.push_back(std::move(d));
      slot.stream.reset();
    }
    slot.value.reset();
    slot.pieces.clear();
    if (pieces.size() == 1) {
      slot.value = std::move(pieces.front());
    } else {
      slot.pieces = std::move(pieces);
    }
    if (done) slot.dones.push_back(std::move(done));
  }
  wake_.notify_one();
}

std::unique_ptr<BackgroundWriter::Stream> BackgroundWriter::beginStream(const std::string& key) {
  if (!stream_) return nullptr;
  std::unique_ptr<Stream> handle;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return nullptr;
    if (inFlight_ > 0 && inFlightKey_ == key) {
      if (!inFlightStream_ || inFlightStream_->finished) return nullptr;
      abandonLocked(*inFlightStream_);
    }
    if (auto it = queued_.find(key); it != queued_.end()) {
      if (!it->second.stream || it->second.stream->finished) return nullptr;
      abandonLocked(*it->second.stream);
    }
    auto state = std::make_shared<StreamState>();
    state->key = key;
    queued_[key].stream = state;
    handle.reset(new Stream(this, std::move(state)));
    streams_.insert(handle.get());
  }
  wake_.notify_one();
  return handle;
}

void BackgroundWriter::drain() {
  std::unique_lock lock(mutex_);
  abandonUnfinishedLocked();
  idle_.wait(lock, [this] { return queued_.empty() && inFlight_ == 0; });
}

void BackgroundWriter::abandonLocked(StreamState& stream) {
  if (stream.finished || stream.abandoned) return;
  stream.abandoned = true;
  stream.pieces.clear();
  if (auto it = queued_.find(stream.key); it != queued_.end() && it->second.stream.get() == &stream)
    queued_.erase(it);
  pieces_.notify_all();
  if (queued_.empty() && inFlight_ == 0) idle_.notify_all();
}

void BackgroundWriter::abandonUnfinishedLocked() {
  if (inFlightStream_) abandonLocked(*inFlightStream_);
  std::vector<std::shared_ptr<StreamState>> waiting;
  for (auto& [key, slot] : queued_) {
    if (slot.stream) waiting.push_back(slot.stream);
  }
  for (auto& stream : waiting) abandonLocked(*stream);
}

void BackgroundWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
    if (queued_.empty()) return;  // stopping, and everything written
    auto node = queued_.extract(queued_.begin());
    Slot& slot = node.mapped();
    ++inFlight_;
    inFlightKey_ = node.key();
    inFlightStream_ = slot.stream;
    lock.unlock();
    bool saved = false;
    if (slot.stream) {
      QueuedPieces pieces(*this, *slot.stream);
      saved = stream_(node.key(), pieces);
    } else if (slot.value) {
      saved = write_(node.key(), *slot.value);
      slot.value.reset();  // the caller may reuse the buffer once done runs
    } else {
      saved = writeListed(node.key(), slot.pieces);
      slot.pieces.clear();
    }
    lock.lock();
    // Given up before its end: the producer writes the value whole instead.
    if (slot.stream && !slot.stream->finished) slot.stream->abandoned = true;
    // An abandoned stream has no callers: none waited for an unfinished one.
    std::vector<Done> dones = slot.stream ? std::move(slot.stream->dones) : std::move(slot.dones);
    inFlightStream_.reset();
    lock.unlock();
    deliver(std::move(dones), saved);
    if (tidy_) tidy_();
    lock.lock();
    --inFlight_;
    if (queued_.empty() && inFlight_ == 0) idle_.notify_all();
  }
}

bool BackgroundWriter::writeListed(const std::string& key, const std::vector<Bytes>& pieces) {
  if (stream_) {
    ListedPieces listed(pieces);
    return stream_(key, listed);
  }
  std::string whole;
  for (const Bytes& piece : pieces) whole.append(*piece);
  return write_(key, whole);
}

void BackgroundWriter::deliver(std::vector<Done> dones, bool saved) {
  if (dones.empty()) return;
  auto* delivery = new Delivery{alive_, std::move(dones), saved};
  // Always a source on the caller's context: invoking it directly would run
  // the callbacks on this thread whenever nobody held the context, and a
  // loop already waiting in poll would never hear of them.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* d = static_cast<Delivery*>(data);
        if (*d->alive) {
          for (auto& done : d->dones) done(d->saved);
        }
        return G_SOURCE_REMOVE;
      },
      delivery, [](gpointer data) { delete static_cast<Delivery*>(data); });
  g_source_attach(source, context_);
  g_source_unref(source);
}

}  // namespace tamlo::platform
