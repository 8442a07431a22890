#pragma once
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace kv {

// A value that tells its subscribers when it changes. Setting the value it already holds notifies
// nobody. Lives on the core loop; not thread-safe.
template <class T>
class Observable {
  struct Listeners {
    std::map<int, std::function<void(const T&)>> byId;
    int next = 0;
  };

 public:
  // Unsubscribes when destroyed.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(std::weak_ptr<Listeners> l, int id) : listeners_(std::move(l)), id_(id) {}
    Subscription(Subscription&& o) noexcept : listeners_(std::move(o.listeners_)), id_(o.id_) { o.id_ = -1; }
    Subscription& operator=(Subscription&& o) noexcept {
      if (this != &o) {
        reset();
        listeners_ = std::move(o.listeners_);
        id_ = std::exchange(o.id_, -1);
      }
      return *this;
    }
    ~Subscription() { reset(); }
    void reset() {
      if (auto l = listeners_.lock(); l && id_ >= 0) l->byId.erase(id_);
      id_ = -1;
    }

   private:
    std::weak_ptr<Listeners> listeners_;
    int id_ = -1;
  };

  Observable() = default;
  explicit Observable(T initial) : value_(std::move(initial)) {}

  const T& get() const { return value_; }

  // Returns true when the value changed (and listeners were told).
  bool set(T value) {
    if (value_ == value) return false;
    value_ = std::move(value);
    std::vector<std::function<void(const T&)>> calls;
    for (auto& [id, fn] : listeners_->byId) calls.push_back(fn);
    for (auto& fn : calls) fn(value_);
    return true;
  }

  [[nodiscard]] Subscription subscribe(std::function<void(const T&)> fn) {
    const int id = listeners_->next++;
    listeners_->byId.emplace(id, std::move(fn));
    return Subscription(listeners_, id);
  }

 private:
  T value_{};
  std::shared_ptr<Listeners> listeners_ = std::make_shared<Listeners>();
};

}  // namespace kv
