// Change notification with update brackets: inside BeginUpdate/EndUpdate
// changes are collected and reported once when the outermost bracket closes.
#pragma once

#include <functional>

namespace gavrix {

class TChangeNotifier {
 public:
  void BeginUpdate() noexcept { ++update_count_; }
  void EndUpdate() {
    if (update_count_ > 0 && --update_count_ == 0 && pending_) {
      pending_ = false;
      if (OnChange) OnChange();
    }
  }
  void NotifyChanged() {
    if (update_count_ > 0) {
      pending_ = true;
    } else if (OnChange) {
      OnChange();
    }
  }
  std::function<void()> OnChange;

 private:
  int update_count_ = 0;
  bool pending_ = false;
};

// Closes an update bracket on every exit.
class TUpdateGuard {
 public:
  explicit TUpdateGuard(TChangeNotifier& n) : n_(n) { n_.BeginUpdate(); }
  ~TUpdateGuard() noexcept(false) { n_.EndUpdate(); }
  TUpdateGuard(const TUpdateGuard&) = delete;
  TUpdateGuard& operator=(const TUpdateGuard&) = delete;

 private:
  TChangeNotifier& n_;
};

}  // namespace gavrix
