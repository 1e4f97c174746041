// Coroutines on the GLib main loop.
//
// Task<T> is lazy: it starts when awaited, spawned or run by a test helper.
// A started coroutine is never destroyed while it is suspended: dropping its
// Task detaches it instead, and it frees itself when it finishes, so a GIO
// callback always finds its frame. Owners that go away cancel their work
// through a Lifetime (GCancellable) and check its AliveToken after each await.
//
// GCC 12: a braced list inside a co_await operand does not compile; build the
// value in a named local first.
#pragma once

#include <gio/gio.h>

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/clock.h"

namespace tamlo::platform {

// The awaited operation was cancelled (GCancellable or a gone owner).
class CancelledError : public std::runtime_error {
 public:
  CancelledError() : std::runtime_error("cancelled") {}
};

// withTimeout() gave up waiting.
class TimeoutError : public std::runtime_error {
 public:
  explicit TimeoutError(const std::string& what = "timed out") : std::runtime_error(what) {}
};

// A GIO operation failed (other than by cancellation).
class GioError : public std::runtime_error {
 public:
  GioError(GQuark domain, int code, const std::string& message)
      : std::runtime_error(message), domain_(domain), code_(code) {}
  GQuark domain() const { return domain_; }
  int code() const { return code_; }
  bool matches(GQuark domain, int code) const { return domain_ == domain && code_ == code; }

 private:
  GQuark domain_;
  int code_;
};

// Throws CancelledError for G_IO_ERROR_CANCELLED, GioError otherwise; frees err.
[[noreturn]] void throwGError(GError* err);

template <typename T>
class Task;

namespace detail {

class PromiseBase {
 public:
  std::coroutine_handle<> continuation;
  std::exception_ptr error;
  bool started = false;
  bool detached = false;

  // Set while the awaiter starts this coroutine, so that a synchronous finish
  // returns to the awaiter's await_suspend instead of nesting a resume (GCC
  // does not turn symmetric transfer into a tail call at -O0).
  bool startingInline = false;
  bool finishedInline = false;

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <typename P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
      PromiseBase& p = h.promise();
      if (p.startingInline) {
        p.finishedInline = true;
        return std::noop_coroutine();
      }
      if (p.continuation) return p.continuation;
      if (p.detached) h.destroy();
      return std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };

  std::suspend_always initial_suspend() noexcept { return {}; }
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <typename T>
class Promise : public PromiseBase {
 public:
  std::optional<T> value;
  Task<T> get_return_object() noexcept;
  template <typename U>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
  T take() {
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
};

template <>
class Promise<void> : public PromiseBase {
 public:
  Task<void> get_return_object() noexcept;
  void return_void() noexcept {}
  void take() {
    if (error) std::rethrow_exception(error);
  }
};

}  // namespace detail

template <typename T = void>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;
  using value_type = T;

  Task() = default;
  explicit Task(Handle h) : handle_(h) {}
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { release(); }

  bool valid() const { return static_cast<bool>(handle_); }
  bool done() const { return handle_ && handle_.done(); }

  struct Awaiter {
    Handle h;
    bool await_ready() const noexcept { return !h || h.done(); }
    bool await_suspend(std::coroutine_handle<> awaiting) noexcept {
      auto& p = h.promise();
      p.continuation = awaiting;
      p.started = true;
      p.startingInline = true;
      h.resume();
      p.startingInline = false;
      // Finished at once: go on without suspending; else its end resumes us.
      return !p.finishedInline;
    }
    T await_resume() {
      if (!h) throw std::logic_error("awaiting an empty task");
      return h.promise().take();
    }
  };
  Awaiter operator co_await() && noexcept { return Awaiter{handle_}; }
  Awaiter operator co_await() & noexcept { return Awaiter{handle_}; }

  // Runs the task without anyone awaiting it; an escaped exception is logged
  // as "[tag] task failed: <what>" (cancellation silently).
  void detach(std::string_view tag = "task") &&;

 private:
  void release() {
    if (!handle_) return;
    auto& p = handle_.promise();
    if (p.started && !handle_.done()) {
      // Still waiting on something: let it finish and free itself.
      p.detached = true;
      p.continuation = {};
    } else {
      handle_.destroy();
    }
    handle_ = {};
  }

  Handle handle_;
};

namespace detail {
template <typename T>
Task<T> Promise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

// An eager coroutine that nobody owns: frees itself at the end.
struct Detached {
  struct promise_type {
    Detached get_return_object() noexcept { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { std::terminate(); }
  };
};

void logTaskFailure(std::string_view tag, std::exception_ptr error) noexcept;

template <typename T>
Detached runDetached(Task<T> task, std::string tag) {
  try {
    co_await std::move(task);
  } catch (...) {
    logTaskFailure(tag, std::current_exception());
  }
}
}  // namespace detail

// Fire and forget: starts task now; an escaped exception becomes one log line.
template <typename T>
void spawn(Task<T> task, std::string_view tag = "task") {
  detail::runDetached(std::move(task), std::string(tag));
}

template <typename T>
void Task<T>::detach(std::string_view tag) && {
  spawn(std::move(*this), tag);
}

// A one-shot result that plain callbacks fill and one coroutine awaits: the
// bridge from callback APIs. Copies share the same state. The awaiter is
// resumed inside resolve()/reject().
template <typename T = void>
class Completion {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  struct State {
    std::optional<Stored> value;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;
    bool done() const { return value.has_value() || error != nullptr; }
  };

 public:
  Completion() : state_(std::make_shared<State>()) {}

  bool isDone() const { return state_->done(); }

  // The first resolve()/reject() wins; later ones are ignored.
  template <typename U = Stored>
  void resolve(U&& v = {}) {
    if (state_->done()) return;
    state_->value.emplace(std::forward<U>(v));
    wake();
  }
  void reject(std::exception_ptr e) {
    if (state_->done()) return;
    state_->error = std::move(e);
    wake();
  }

  // The outcome of a settled completion (rethrows its error).
  T get() const {
    if (state_->error) std::rethrow_exception(state_->error);
    if (!state_->value) throw std::logic_error("completion not settled");
    if constexpr (!std::is_void_v<T>) return *state_->value;
  }

  struct Awaiter {
    std::shared_ptr<State> s;
    bool await_ready() const noexcept { return s->done(); }
    void await_suspend(std::coroutine_handle<> h) noexcept { s->waiter = h; }
    T await_resume() {
      if (s->error) std::rethrow_exception(s->error);
      if constexpr (!std::is_void_v<T>) return std::move(*s->value);
    }
  };
  Awaiter operator co_await() const noexcept { return Awaiter{state_}; }

 private:
  void wake() {
    auto keep = state_;
    if (auto h = std::exchange(keep->waiter, {})) h.resume();
  }
  std::shared_ptr<State> state_;
};

// Starts task now and returns a completion that settles with its outcome.
template <typename T>
Completion<T> start(Task<T> task) {
  Completion<T> done;
  [](Task<T> t, Completion<T> c) -> detail::Detached {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(t);
        c.resolve();
      } else {
        c.resolve(co_await std::move(t));
      }
    } catch (...) {
      c.reject(std::current_exception());
    }
  }(std::move(task), done);
  return done;
}

// The result of a GIO-style asynchronous call (a reference, released with it).
class AsyncResult {
 public:
  AsyncResult() = default;
  explicit AsyncResult(GAsyncResult* adopted) : result_(adopted) {}
  AsyncResult(AsyncResult&& o) noexcept : result_(std::exchange(o.result_, nullptr)) {}
  AsyncResult& operator=(AsyncResult&& o) noexcept {
    std::swap(result_, o.result_);
    return *this;
  }
  AsyncResult(const AsyncResult&) = delete;
  AsyncResult& operator=(const AsyncResult&) = delete;
  ~AsyncResult() {
    if (result_) g_object_unref(result_);
  }
  // Pass to the matching *_finish function.
  GAsyncResult* get() const { return result_; }

 private:
  GAsyncResult* result_ = nullptr;
};

// Runs start(callback, data), which must begin one GIO-style call with that
// callback, and resumes when the call completes; then call its *_finish:
//   AsyncResult r = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
//     soup_session_websocket_connect_async(session, msg, nullptr, nullptr, G_PRIORITY_DEFAULT,
//                                          cancellable, cb, data);
//   });
//   auto* ws = soup_session_websocket_connect_finish(session, r.get(), &error);
// Objects the call uses must stay alive until it completes (the awaiting
// frame does, by the rule above).
Task<AsyncResult> gioCall(std::function<void(GAsyncReadyCallback, gpointer)> start);

// Resumes after ms on clock (a FakeClock in tests), which must outlive the
// sleep. Throws CancelledError when cancellable fires first.
Task<void> sleepFor(Clock& clock, int64_t ms, GCancellable* cancellable = nullptr);

// Awaits task for at most ms on clock; then throws TimeoutError and
// cancels cancelOnTimeout, if given, so the abandoned operation ends early.
// The abandoned task keeps running to its end and its result is dropped.
template <typename T>
Task<T> withTimeout(Clock& clock, Task<T> task, int64_t ms, GCancellable* cancelOnTimeout = nullptr);

// ---- owners -------------------------------------------------------------

// Checked by a coroutine after each await: false once its owner is gone.
class AliveToken {
 public:
  AliveToken() = default;
  bool alive() const { return !flag_.expired(); }
  explicit operator bool() const { return alive(); }

 private:
  friend class Lifetime;
  explicit AliveToken(std::weak_ptr<void> flag) : flag_(std::move(flag)) {}
  std::weak_ptr<void> flag_;
};

// A member of anything that starts asynchronous work. Going away (or
// cancelAll()) cancels its GCancellable and expires its tokens.
class Lifetime {
 public:
  Lifetime();
  ~Lifetime();
  Lifetime(const Lifetime&) = delete;
  Lifetime& operator=(const Lifetime&) = delete;

  AliveToken token() const { return AliveToken(flag_); }
  // Pass to every GIO operation the owner starts.
  GCancellable* cancellable() const { return cancellable_; }
  // Cancels everything started so far and starts afresh.
  void cancelAll();

 private:
  std::shared_ptr<int> flag_;
  GCancellable* cancellable_;
};

// ---- implementation of withTimeout ---------------------------------------

namespace detail {
// Runs onTimeout after ms on the clock unless destroyed first.
class TimeoutArm {
 public:
  TimeoutArm(Clock& clock, int64_t ms, std::function<void()> onTimeout);
  ~TimeoutArm();
  TimeoutArm(const TimeoutArm&) = delete;
  TimeoutArm& operator=(const TimeoutArm&) = delete;

 private:
  Clock& clock_;
  TimerId timer_ = 0;
};

std::shared_ptr<GCancellable> refCancellable(GCancellable* cancellable);
}  // namespace detail

template <typename T>
Task<T> withTimeout(Clock& clock, Task<T> task, int64_t ms, GCancellable* cancelOnTimeout) {
  Completion<T> race = start(std::move(task));
  std::optional<detail::TimeoutArm> arm;
  if (!race.isDone()) {
    arm.emplace(clock, ms, [race, cancel = detail::refCancellable(cancelOnTimeout)]() mutable {
      // Cancel before waking the awaiter: waking may end this closure's owner.
      auto keepCancel = std::move(cancel);
      auto keepRace = race;
      if (keepCancel) g_cancellable_cancel(keepCancel.get());
      keepRace.reject(std::make_exception_ptr(TimeoutError()));
    });
  }
  co_return co_await race;
}

}  // namespace tamlo::platform
