/*
 * A blocking libmosquitto client is wrapped for coroutines by splitting the work between two
 * threads. A loop thread connects, runs the network loop and backs off, while requests, their
 * completions and the owner's events belong to the core loop. Library callbacks copy what they
 * need and post it to the core loop, where an acknowledgement is matched to its request by message
 * id. The mutex guards only the stop flag, the connect flag and the last error text. Destroying
 * the client stops the thread and fails whatever still waits.
 */
#include "notifications/MqttClient.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "core/Errors.h"
#include "core/Timer.h"

namespace kv::notifications {

namespace asio = boost::asio;

namespace {

using Done = std::function<void(std::exception_ptr)>;

constexpr int kKeepAliveSeconds = 60;
constexpr int kMaxBackoffSeconds = 60;

// The static local makes the library's global setup run once, even when several clients are
// created at the same time.
void ensureLibrary() {
  static const int initialised = mosquitto_lib_init();
  (void)initialised;
}

std::exception_ptr failure(const std::string& text) {
  return std::make_exception_ptr(Error(text));
}

// A type of its own lets callers tell a missing connection, where waiting for the next one helps,
// from a refusal by the broker.
std::exception_ptr notConnected(const std::string& text) {
  return std::make_exception_ptr(MqttNotConnected(text));
}

// Suspends until `start`'s completion is called (on the core loop) and rethrows its error.
template <class Start>
asio::awaitable<void> awaitDone(Start start) {
  return asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr)>(
      [start = std::move(start)](auto handler) mutable {
        using H = decltype(handler);
        // The handler can only be moved, but std::function needs a copyable callable, so the
        // copies share one handler.
        auto shared = std::make_shared<H>(std::move(handler));
        auto executor = asio::get_associated_executor(*shared);
        // Keeps the executor's context from running out of work while only the broker's answer is
        // awaited. Whether the guard still owns work also serves as the mark that no completion
        // has happened yet.
        auto work = std::make_shared<asio::executor_work_guard<decltype(executor)>>(executor);
        start([shared, work, executor](std::exception_ptr e) {
          if (!work->owns_work()) return;  // completes once
          work->reset();
          // Posting means the coroutine never resumes inside `start` or inside the code that
          // reports the result, even when a request fails at once.
          asio::post(executor, [shared, e] { (*shared)(e); });
        });
      },
      asio::use_awaitable);
}

}  // namespace

// Shared by the client, the loop thread and requests in progress, so it outlives an MqttClient
// destroyed while one of them still uses it.
struct MqttClient::State : std::enable_shared_from_this<State> {
  mosquitto* mosq = nullptr;
  // Stays null without a persistent session; owned here because each mosquitto_connect_bind_v5
  // attempt may need it again.
  mosquitto_property* connectProperties = nullptr;
  asio::any_io_executor core;
  MqttSettings settings;
  Events events;

  // Core loop only.
  std::map<int, Done> pending;
  // Set only by connect() and emptied by its first outcome; start() leaves it empty.
  Done firstConnect;
  // True from the broker's first acceptance on, which tells a reconnection from the first
  // connection.
  bool accepted = false;
  std::optional<Timer> connectTimer;
  // Set before the thread starts: the first attempt is retried like a lost connection.
  bool retryFirst = false;

  // Shared with the loop thread.
  std::mutex mutex;
  // Cuts a back-off short when stopping.
  std::condition_variable wake;
  bool stopping = false;
  std::string lastError;
  bool inConnect = false;  // the thread is inside a blocking connect, which nothing interrupts
  std::atomic<int> backoffSeconds{1};
  std::thread thread;

  ~State() {
    if (mosq) mosquitto_destroy(mosq);
    mosquitto_property_free_all(&connectProperties);
  }

  // Called from the loop thread's callbacks too. The weak pointer means a queued call does not
  // prolong the state's life and is dropped once the state is gone.
  void post(std::function<void(State&)> fn) {
    asio::post(core, [weak = weak_from_this(), fn = std::move(fn)] {
      if (auto self = weak.lock()) fn(*self);
    });
  }

  std::string takeLastError() {
    std::lock_guard lock(mutex);
    return std::exchange(lastError, std::string());
  }

  bool stopRequested() {
    std::lock_guard lock(mutex);
    return stopping;
  }

  // The broker's answer, a network failure, the time limit and stop() may all try to end the first
  // connect; the first one wins and the rest find nothing to do.
  void finishFirstConnect(std::exception_ptr error) {
    if (!firstConnect) return;
    connectTimer.reset();
    std::exchange(firstConnect, nullptr)(error);
  }

  // The map is emptied before any completion runs, so a late acknowledgement finds no entry and no
  // request completes twice.
  void failPending(const std::string& why) {
    auto all = std::exchange(pending, {});
    for (auto& [mid, done] : all) done(notConnected(why));
  }

  // Registers the acknowledgement of `mid`, or fails at once when the request was not sent.
  void expect(int rc, int mid, Done done, const char* what) {
    if (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST) {
      done(notConnected("Not connected to the push broker"));
    } else if (rc != MOSQ_ERR_SUCCESS) {
      done(failure(std::string("Push broker ") + what + " failed: " + mosquitto_strerror(rc)));
    } else {
      // The acknowledgement cannot overtake this entry even if the loop thread receives it
      // already: it is posted to the core loop, which is still busy here.
      pending[mid] = std::move(done);
    }
  }

  void acknowledge(int mid, int reason, const char* what) {
    auto it = pending.find(mid);
    if (it == pending.end()) return;
    auto done = std::move(it->second);
    pending.erase(it);
    // MQTT 5 reason codes from 0x80 up are errors. 0x01 (QoS 1 granted) succeeds, while 0x87 (not
    // authorized) is reported as a refusal.
    if (reason >= 0x80) {
      done(failure(std::string("The push broker refused the ") + what + ": " + mosquitto_reason_string(reason)));
    } else {
      done(nullptr);
    }
  }

  std::string connectError(int rc, int savedErrno) {
    std::string text =
        "Cannot connect to the push broker " + settings.broker.host + ":" + std::to_string(settings.broker.port) + ": ";
    // With MOSQ_ERR_ERRNO the system's error number holds the reason; other codes get the
    // library's text plus the last error it logged.
    if (rc == MOSQ_ERR_ERRNO) return text + std::strerror(savedErrno);
    text += mosquitto_strerror(rc);
    if (auto detail = takeLastError(); !detail.empty()) text += " (" + detail + ")";
    return text;
  }

  // Enters a blocking connect unless a stop came first; false when stopping.
  bool enterConnect() {
    std::lock_guard lock(mutex);
    if (stopping) return false;
    inConnect = true;
    return true;
  }

  void leaveConnect() {
    std::lock_guard lock(mutex);
    inConnect = false;
  }

  // Waits out the back-off; false when stopping.
  bool backOff() {
    const int delay = backoffSeconds.load();
    {
      std::unique_lock lock(mutex);
      wake.wait_for(lock, std::chrono::seconds(delay), [&] { return stopping; });
      if (stopping) return false;
    }
    // Delays run 1, 2, 4, 8, 16, 32 and then 60, since min(64, 60) is 60. Only an accepted login
    // resets them, so refused logins keep slowing down.
    backoffSeconds = std::min(delay * 2, kMaxBackoffSeconds);
    return true;
  }

  // The loop thread: connection attempts, the network loop and reconnections.
  static void run(std::shared_ptr<State> self) {
    bool socketOnce = false;  // mosquitto knows the broker: later attempts are reconnections
    while (self->enterConnect()) {
      errno = 0;
      const int rc = socketOnce ? mosquitto_reconnect(self->mosq)
                                : mosquitto_connect_bind_v5(self->mosq, self->settings.broker.host.c_str(),
                                                            self->settings.broker.port, kKeepAliveSeconds, nullptr,
                                                            self->connectProperties);
      // Saved at once, because later calls, the mutex in leaveConnect() included, may change
      // errno.
      const int savedErrno = errno;
      self->leaveConnect();
      if (rc == MOSQ_ERR_SUCCESS) {
        socketOnce = true;
        // Success above means only that the connection was opened; the broker's verdict arrives in
        // onConnect during this loop. The 500 ms timeout bounds how long an idle connection takes
        // to notice a stop.
        while (!self->stopRequested() && mosquitto_loop(self->mosq, 500, 1) == MOSQ_ERR_SUCCESS) {
        }
        if (self->stopRequested()) break;
      } else {
        auto text = self->connectError(rc, savedErrno);
        // For connect(), a failure before any connection was opened ends the thread, and the
        // waiting caller gets the error. With start(), it is reported as an event and retried.
        if (!socketOnce && !self->retryFirst) {
          self->post([text](State& s) { s.finishFirstConnect(failure(text)); });
          return;
        }
        self->post([text](State& s) {
          if (s.events.failed) s.events.failed(text, false);
        });
      }
      if (!self->backOff()) break;
    }
  }

  // Runs on the core loop, because it completes pending requests itself. It can block until the
  // loop thread finishes its current round.
  void stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    // Called without holding the mutex, since the library may log from inside this call and onLog
    // takes the same mutex.
    if (mosq) mosquitto_disconnect(mosq);
    // Read after `stopping` is set: enterConnect() checks that flag under the same mutex, so no
    // new connect can begin. False therefore means the join below waits for no connect.
    bool blocked = false;
    {
      std::lock_guard lock(mutex);
      blocked = inConnect;
    }
    if (thread.joinable()) {
      // A connect still blocked in the network cannot be interrupted: the thread owns the state
      // and ends on its own once it sees the stop.
      if (blocked) {
        thread.detach();
      } else {
        thread.join();
      }
    }
    // Without this, coroutines waiting for an acknowledgement or for the first connect would stay
    // suspended forever.
    failPending("The push connection was closed");
    finishFirstConnect(failure("The push connection was closed"));
  }
};

namespace {

MqttClient::State& stateOf(void* obj) {
  return *static_cast<MqttClient::State*>(obj);
}

void onConnect(mosquitto*, void* obj, int rc, int flags, const mosquitto_property*) {
  auto& state = stateOf(obj);
  // Runs on the loop thread, before the network loop can end and read the delay for its next
  // back-off.
  if (rc == 0) state.backoffSeconds = 1;
  state.post([rc, flags](MqttClient::State& s) {
    if (rc != 0) {
      const std::string text = std::string("The push broker refused the connection: ") + mosquitto_reason_string(rc);
      s.finishFirstConnect(failure(text));
      if (s.events.failed) s.events.failed(text, true);
      return;
    }
    const bool first = !s.accepted;
    s.accepted = true;
    s.finishFirstConnect(nullptr);
    // After connect(), the first acceptance only resumes the caller; after start(), nobody waits,
    // so it is an event as well. Bit 0 of the flags is MQTT's "session present".
    if ((!first || s.retryFirst) && s.events.connected) s.events.connected((flags & 1) != 0);
  });
}

// A request failed here may still have reached the broker with only its acknowledgement lost, so
// repeating a publish can deliver the message twice.
void onDisconnect(mosquitto*, void* obj, int, const mosquitto_property*) {
  stateOf(obj).post([](MqttClient::State& s) { s.failPending("The connection to the push broker was lost"); });
}

void onSubscribe(mosquitto*, void* obj, int mid, int count, const int* granted, const mosquitto_property*) {
  // Each request carries one topic, so the first code is the answer; an empty list counts as a
  // refusal.
  const int reason = count > 0 ? granted[0] : 0x80;
  stateOf(obj).post([mid, reason](MqttClient::State& s) { s.acknowledge(mid, reason, "subscription"); });
}

void onUnsubscribe(mosquitto*, void* obj, int mid, const mosquitto_property*) {
  // This callback has no reason code to pass on, so an acknowledged unsubscription counts as done.
  stateOf(obj).post([mid](MqttClient::State& s) { s.acknowledge(mid, 0, "unsubscription"); });
}

void onPublish(mosquitto*, void* obj, int mid, int reason, const mosquitto_property*) {
  stateOf(obj).post([mid, reason](MqttClient::State& s) { s.acknowledge(mid, reason, "message"); });
}

void onMessage(mosquitto*, void* obj, const mosquitto_message* message, const mosquitto_property*) {
  std::string topic = message->topic ? message->topic : "";
  // Copied by length, as a payload may contain zero bytes and the library frees the message after
  // the callback returns.
  std::string payload(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen));
  stateOf(obj).post([topic = std::move(topic), payload = std::move(payload)](MqttClient::State& s) mutable {
    if (s.events.message) s.events.message(std::move(topic), std::move(payload));
  });
}

void onLog(mosquitto*, void* obj, int level, const char* text) {
  if (level != MOSQ_LOG_ERR || !text) return;
  auto& state = stateOf(obj);
  std::lock_guard lock(state.mutex);
  state.lastError = text;
}

void check(int rc, const char* what) {
  if (rc != MOSQ_ERR_SUCCESS)
    throw Error(std::string("Push client setup failed (") + what + "): " + mosquitto_strerror(rc));
}

}  // namespace

namespace {

// Prepares everything before a thread exists, so callbacks are in place for the first connection.
// If a setup step throws, the state's destructor frees the library's objects.
std::shared_ptr<MqttClient::State> newState(MqttSettings settings, MqttClient::Events events,
                                            asio::any_io_executor core) {
  ensureLibrary();
  auto state = std::make_shared<MqttClient::State>();
  state->core = std::move(core);
  state->settings = std::move(settings);
  state->events = std::move(events);
  const auto& s = state->settings;
  // The third argument is "clean session". An empty client id lets the library make one up, which
  // it accepts only for a clean session. The raw pointer stays valid in the loop thread's
  // callbacks because that thread holds a shared pointer.
  state->mosq = mosquitto_new(s.clientId.empty() ? nullptr : s.clientId.c_str(), !s.persistentSession, state.get());
  if (!state->mosq) throw Error("Push client setup failed: " + std::string(std::strerror(errno)));

  auto* mosq = state->mosq;
  check(mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5), "protocol");
  // Requests call the library from the core loop while our own thread runs its network loop, so
  // its internal locking must be switched on by hand.
  check(mosquitto_threaded_set(mosq, true), "threads");
  check(mosquitto_int_option(mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1), "system CAs");
  const std::string caFile = s.extraCaFile ? s.extraCaFile->string() : std::string();
  // This call also turns TLS on. With no extra CA file, the broker is checked against the system's
  // CAs enabled above.
  check(mosquitto_tls_set(mosq, caFile.empty() ? nullptr : caFile.c_str(), nullptr, nullptr, nullptr, nullptr), "TLS");
  if (s.user) {
    check(mosquitto_username_pw_set(mosq, s.user->c_str(), s.password ? s.password->c_str() : nullptr), "login");
  }
  if (s.persistentSession) {
    // Four weeks, as long as a push service keeps a message for an absent device.
    check(mosquitto_property_add_int32(&state->connectProperties, MQTT_PROP_SESSION_EXPIRY_INTERVAL, 28 * 24 * 3600),
          "session");
  }
  mosquitto_connect_v5_callback_set(mosq, onConnect);
  mosquitto_disconnect_v5_callback_set(mosq, onDisconnect);
  mosquitto_subscribe_v5_callback_set(mosq, onSubscribe);
  mosquitto_unsubscribe_v5_callback_set(mosq, onUnsubscribe);
  mosquitto_publish_v5_callback_set(mosq, onPublish);
  mosquitto_message_v5_callback_set(mosq, onMessage);
  mosquitto_log_callback_set(mosq, onLog);
  return state;
}

}  // namespace

asio::awaitable<std::unique_ptr<MqttClient>> MqttClient::connect(MqttSettings settings, Events events) {
  auto executor = co_await asio::this_coro::executor;
  auto state = newState(std::move(settings), std::move(events), executor);
  // Created before waiting, so that a failed or late connect destroys it on the way out and
  // thereby stops the thread.
  std::unique_ptr<MqttClient> client(new MqttClient(state));
  const Duration limit = state->settings.connectLimit;
  auto start = [state, limit](Done done) {
    // The completion and timer must be in place before the thread starts, as an immediate failure
    // is reported through them.
    state->firstConnect = std::move(done);
    state->connectTimer.emplace(state->core);
    state->connectTimer->start(limit, [weak = std::weak_ptr<State>(state)] {
      if (auto self = weak.lock()) self->finishFirstConnect(failure("The push broker did not answer in time"));
    });
    state->thread = std::thread(&State::run, state);
  };
  co_await awaitDone(std::move(start));
  co_return client;
}

std::unique_ptr<MqttClient> MqttClient::start(MqttSettings settings, Events events, asio::any_io_executor core) {
  auto state = newState(std::move(settings), std::move(events), std::move(core));
  state->retryFirst = true;
  std::unique_ptr<MqttClient> client(new MqttClient(state));
  state->thread = std::thread(&State::run, state);
  return client;
}

MqttClient::~MqttClient() {
  state_->stop();
}

asio::awaitable<void> MqttClient::subscribe(std::string topic) {
  // Holding the state keeps the library handle valid if the client is destroyed during the wait;
  // stop() then ends it with MqttNotConnected.
  auto start = [state = state_, topic = std::move(topic)](Done done) {
    int mid = 0;
    // Asks for QoS 1, so messages are acknowledged and can be queued by a persistent session.
    const int rc = mosquitto_subscribe_v5(state->mosq, &mid, topic.c_str(), 1, 0, nullptr);
    state->expect(rc, mid, std::move(done), "subscription");
  };
  co_await awaitDone(std::move(start));
}

asio::awaitable<void> MqttClient::unsubscribe(std::string topic) {
  auto start = [state = state_, topic = std::move(topic)](Done done) {
    int mid = 0;
    const int rc = mosquitto_unsubscribe_v5(state->mosq, &mid, topic.c_str(), nullptr);
    state->expect(rc, mid, std::move(done), "unsubscription");
  };
  co_await awaitDone(std::move(start));
}

asio::awaitable<void> MqttClient::publish(std::string topic, std::string payload,
                                          std::optional<std::uint32_t> expirySeconds) {
  auto start = [state = state_, topic = std::move(topic), payload = std::move(payload), expirySeconds](Done done) {
    mosquitto_property* properties = nullptr;
    // Without this property the message has no expiry time of its own.
    if (expirySeconds) mosquitto_property_add_int32(&properties, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, *expirySeconds);
    int mid = 0;
    // Sent with QoS 1, which brings the acknowledgement awaited here, and not retained, so later
    // subscribers do not receive it.
    const int rc = mosquitto_publish_v5(state->mosq, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                        payload.data(), 1, false, properties);
    // The library does not take ownership of the properties, so they are freed whether or not the
    // publish succeeded.
    mosquitto_property_free_all(&properties);
    state->expect(rc, mid, std::move(done), "message");
  };
  co_await awaitDone(std::move(start));
}

}  // namespace kv::notifications
