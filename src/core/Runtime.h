#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>

namespace kv {

namespace asio = boost::asio;

template <class R>
struct CompletionOf {
  using type = void(std::exception_ptr, R);
};
template <>
struct CompletionOf<void> {
  using type = void(std::exception_ptr);
};

// The process's threads: the core loop (every service lives there), a small worker pool for
// blocking work, and a way to post to the UI thread of the front end.
class Runtime {
 public:
  using UiPoster = std::function<void(std::function<void()>)>;

  static Runtime& instance();

  asio::io_context& loop() { return loop_; }
  asio::any_io_executor core() { return loop_.get_executor(); }
  asio::thread_pool& workers() { return *workers_; }

  // Runs the core loop on its own thread until stopCoreThread().
  void startCoreThread();
  void stopCoreThread();
  // Stops the core loop and waits for the worker pool to finish what it holds. Called before the
  // process exits, so no worker still runs while libraries tear down their globals.
  void shutdown();
  bool onCoreThread() const;

  void postToCore(std::function<void()> fn) { asio::post(loop_, std::move(fn)); }

  // The front end installs how closures reach its UI thread. Without one (tools, tests) closures
  // run on the core loop.
  void setUiPoster(UiPoster poster) { uiPoster_ = std::move(poster); }
  void postToUi(std::function<void()> fn);

  // Runs `f` on the UI thread and resumes the awaiting coroutine on its own executor with the
  // result, or with the exception `f` threw.
  template <class F, class R = std::invoke_result_t<F>>
  asio::awaitable<R> onUi(F f) {
    return onOther<R>([this](std::function<void()> job) { postToUi(std::move(job)); }, std::move(f));
  }

  // Runs `f` on the worker pool; for blocking work that touches no service state.
  template <class F, class R = std::invoke_result_t<F>>
  asio::awaitable<R> onWorker(F f) {
    return onOther<R>([this](std::function<void()> job) { asio::post(*workers_, std::move(job)); }, std::move(f));
  }

 private:
  Runtime();
  ~Runtime();

  template <class R, class Post, class F>
  asio::awaitable<R> onOther(Post post, F f) {
    using Sig = typename CompletionOf<R>::type;
    return asio::async_initiate<const asio::use_awaitable_t<>, Sig>(
        [post = std::move(post), f = std::move(f)](auto handler) mutable {
          using H = decltype(handler);
          auto shared = std::make_shared<H>(std::move(handler));
          auto ex = asio::get_associated_executor(*shared);
          post([shared, ex, f = std::move(f)]() mutable {
            if constexpr (std::is_void_v<R>) {
              std::exception_ptr err;
              try {
                f();
              } catch (...) {
                err = std::current_exception();
              }
              asio::post(ex, [shared, err] { (*shared)(err); });
            } else {
              std::exception_ptr err;
              std::optional<R> value;
              try {
                value.emplace(f());
              } catch (...) {
                err = std::current_exception();
              }
              asio::post(ex, [shared, err, value = std::move(value)]() mutable {
                (*shared)(err, value ? std::move(*value) : R{});
              });
            }
          });
        },
        asio::use_awaitable);
  }

  asio::io_context loop_;
  std::unique_ptr<asio::thread_pool> workers_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  std::thread coreThread_;
  std::thread::id coreId_;
  UiPoster uiPoster_;
};

}  // namespace kv
