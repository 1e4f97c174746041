/*
 * Bridges GLib callbacks and C++ coroutines that return Task. throwGError turns a GError into an
 * exception, with GIO cancellation mapped to CancelledError, and logTaskFailure stays quiet about
 * that case. gioCall starts an asynchronous GIO call and resumes the awaiting coroutine from its
 * ready callback. sleepFor waits on a Clock timer that a GCancellable can cut short. Lifetime owns
 * a cancellable that is cancelled when it is destroyed or when cancelAll swaps in a fresh one.
 */
#include "platform/task.h"

#include "platform/log.h"

namespace tamlo::platform {

void throwGError(GError* err) {
  // A null error still throws, with domain and code 0, so this function leaves by an exception on
  // every path.
  if (!err) throw GioError(0, 0, "unknown error");
  // The match test and the message copy both happen before g_error_free, because err is freed here
  // and must not be read afterwards.
  const bool cancelled = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  GioError e(err->domain, err->code, err->message ? err->message : "");
  g_error_free(err);
  if (cancelled) throw CancelledError();
  throw e;
}

namespace detail {

void logTaskFailure(std::string_view tag, std::exception_ptr error) noexcept {
  try {
    // Rethrowing is how the stored exception's type is inspected; every branch catches, which
    // keeps the function noexcept.
    std::rethrow_exception(error);
  } catch (const CancelledError&) {
    // The owner went away: nothing to report.
  } catch (const std::exception& e) {
    log::error(tag, "task failed", e.what());
  } catch (...) {
    log::error(tag, "task failed", "unknown exception");
  }
}

TimeoutArm::TimeoutArm(Clock& clock, int64_t ms, std::function<void()> onTimeout) : clock_(clock) {
  timer_ = clock_.schedule(ms, std::move(onTimeout));
}

TimeoutArm::~TimeoutArm() {
  // Destroying the arm disarms its timer, so onTimeout is tied to the arm's scope.
  clock_.cancel(timer_);
}

std::shared_ptr<GCancellable> refCancellable(GCancellable* cancellable) {
  if (!cancellable) return {};
  return std::shared_ptr<GCancellable>(G_CANCELLABLE(g_object_ref(cancellable)),
                                       [](GCancellable* c) { g_object_unref(c); });
}

}  // namespace detail

namespace {

// One pending sleep. The timer and the cancel hook each hold a reference;
// whichever comes first disarms the other and resumes the waiter once.
struct SleepOp : std::enable_shared_from_this<SleepOp> {
  std::coroutine_handle<> waiter;
  Clock* clock = nullptr;
  TimerId timer = 0;
  std::shared_ptr<GCancellable> cancellable;
  gulong handler = 0;
  bool cancelled = false;
  bool finished = false;

  void disconnect() {
    if (handler) g_cancellable_disconnect(cancellable.get(), std::exchange(handler, 0));
  }

  void finish(bool byCancel) {
    // The timer path and the cancel path can both reach here; the flag lets only the first one
    // resume the waiter.
    if (finished) return;
    finished = true;
    cancelled = byCancel;
    disconnect();
    auto h = std::exchange(waiter, {});
    h.resume();
  }

  static void onCancelled(GCancellable*, gpointer data) {
    // Runs inside g_cancellable_cancel, where disconnecting would deadlock:
    // stop the timer now and resume from an idle callback.
    auto* self = static_cast<SleepOp*>(data);
    if (self->finished) return;
    self->clock->cancel(self->timer);
    // This heap-held shared_ptr keeps the op alive until the idle callback runs, and the destroy
    // notify deletes it afterwards.
    auto* keep = new std::shared_ptr<SleepOp>(self->shared_from_this());
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::shared_ptr<SleepOp>*>(p))->finish(true);
          return G_SOURCE_REMOVE;
        },
        keep, [](gpointer p) { delete static_cast<std::shared_ptr<SleepOp>*>(p); });
  }
};

struct SleepAwaiter {
  std::shared_ptr<SleepOp> op;
  int64_t ms;

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    op->waiter = h;
    std::weak_ptr<SleepOp> weak = op;
    // The timer holds only a weak reference, so if it fires after the op is gone it does nothing.
    op->timer = op->clock->schedule(ms, [weak] {
      if (auto o = weak.lock()) o->finish(false);
    });
    if (op->cancellable) {
      op->handler =
          g_cancellable_connect(op->cancellable.get(), G_CALLBACK(&SleepOp::onCancelled), op.get(), nullptr);
    }
  }
  void await_resume() const {
    if (op->cancelled) throw CancelledError();
  }
};

}  // namespace

namespace {

// Lives in the awaiting frame, which stays alive until the callback runs.
struct GioCallAwaiter {
  std::function<void(GAsyncReadyCallback, gpointer)> start;
  std::coroutine_handle<> waiter;
  GAsyncResult* result = nullptr;

  static void onReady(GObject*, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<GioCallAwaiter*>(data);
    // Takes a reference so the result outlives this callback and can be handed to the resumed
    // coroutine.
    self->result = G_ASYNC_RESULT(g_object_ref(result));
    self->waiter.resume();
  }
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    waiter = h;
    start(&GioCallAwaiter::onReady, this);
  }
  AsyncResult await_resume() { return AsyncResult(result); }
};

}  // namespace

Task<AsyncResult> gioCall(std::function<void(GAsyncReadyCallback, gpointer)> start) {
  GioCallAwaiter awaiter{std::move(start), {}};
  co_return co_await awaiter;
}

Task<void> sleepFor(Clock& clock, int64_t ms, GCancellable* cancellable) {
  auto op = std::make_shared<SleepOp>();
  op->clock = &clock;
  op->cancellable = detail::refCancellable(cancellable);
  // An already cancelled cancellable throws before any timer is scheduled or any handler is
  // connected.
  if (cancellable && g_cancellable_is_cancelled(cancellable)) throw CancelledError();
  SleepAwaiter awaiter{op, ms};
  co_await awaiter;
}

Lifetime::Lifetime() : flag_(std::make_shared<int>(0)), cancellable_(g_cancellable_new()) {}

Lifetime::~Lifetime() {
  flag_.reset();
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
}

void Lifetime::cancelAll() {
  // Gives later work a fresh flag and a fresh cancellable, then cancels and releases the old
  // cancellable.
  flag_ = std::make_shared<int>(0);
  GCancellable* old = std::exchange(cancellable_, g_cancellable_new());
  g_cancellable_cancel(old);
  g_object_unref(old);
}

}  // namespace tamlo::platform
