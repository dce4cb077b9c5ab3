#pragma once

#include <functional>
#include <list>
#include <utility>

// The operations of one instance that wait on the outside world (dials, name
// lookups, handshakes, pauses), so that closing the instance can end every
// one of them at once. Used on the instance's thread only.
namespace core {

class Operations {
 public:
  // Keeps `cancel` registered while it lives. Registering once the instance
  // is closing runs `cancel` at once.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), at_(other.at_) {}
    Registration& operator=(Registration&&) = delete;
    ~Registration() {
      if (owner_) owner_->remove(at_);
    }

   private:
    friend class Operations;
    Registration(Operations* owner, std::list<std::function<void()>>::iterator at) : owner_(owner), at_(at) {}
    Operations* owner_ = nullptr;
    std::list<std::function<void()>>::iterator at_;
  };

  Operations() = default;
  Operations(const Operations&) = delete;
  Operations& operator=(const Operations&) = delete;

  [[nodiscard]] Registration add(std::function<void()> cancel) {
    if (cancelled_) {
      cancel();
      return {};
    }
    return {this, entries_.insert(entries_.end(), std::move(cancel))};
  }

  // Ends every registered operation; a cancel only closes or cancels, so the
  // operations complete later, on the thread, with an error.
  void cancelAll() {
    cancelled_ = true;
    for (auto& cancel : entries_)
      if (cancel) cancel();
  }
  bool cancelled() const { return cancelled_; }
  std::size_t size() const { return entries_.size(); }

 private:
  void remove(std::list<std::function<void()>>::iterator at) { entries_.erase(at); }

  std::list<std::function<void()>> entries_;
  bool cancelled_ = false;
};

}  // namespace core
