#pragma once
// Cancellation: the interface owns a CancelSource; workers only read its token.
#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

#include "core/error.h"

namespace core {

class CancelToken {
 public:
  CancelToken() = default;  // never cancelled
  explicit CancelToken(std::stop_token t) : token_(std::move(t)) {}
  bool Cancelled() const { return token_.stop_requested(); }
  // Cancelled() as an error value: core::Cancelled() or success.
  Status Check() const {
    if (Cancelled()) return Fail(core::Cancelled());
    return {};
  }
  const std::stop_token& StopToken() const { return token_; }

 private:
  std::stop_token token_;
};

class CancelSource {
 public:
  CancelToken Token() const { return CancelToken(source_.get_token()); }
  void Cancel() { source_.request_stop(); }
  bool Cancelled() const { return source_.stop_requested(); }

 private:
  std::stop_source source_;
};

// Runs fn when the token is cancelled (at once if it already is), for as long
// as this object lives. Used to wake blocking waits.
class OnCancel {
 public:
  OnCancel(const CancelToken& t, std::function<void()> fn) : cb_(t.StopToken(), std::move(fn)) {}

 private:
  std::stop_callback<std::function<void()>> cb_;
};

}  // namespace core
