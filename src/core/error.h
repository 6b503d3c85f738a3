#pragma once
// Errors are values. An Error carries its full message and the identity of its
// root cause, which survives any number of wraps.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace core {

enum class ErrKind { Other, NotExist, Exist, Cancelled, NotConnected };

class Error {
 public:
  Error() = default;
  explicit Error(std::string msg, ErrKind kind = ErrKind::Other, int errnum = 0)
      : msg_(std::move(msg)), kind_(kind), errno_(errnum) {}

  const std::string& Message() const { return msg_; }
  const char* what() const { return msg_.c_str(); }
  ErrKind Kind() const { return kind_; }
  // errno of the root cause, 0 when it did not come from the system.
  int Errno() const { return errno_; }

  // A new error whose text is `msg` and whose root cause is this error's.
  Error Rewrap(std::string msg) const { return Error(std::move(msg), kind_, errno_); }

  bool operator==(const Error& o) const = default;

 private:
  std::string msg_;
  ErrKind kind_ = ErrKind::Other;
  int errno_ = 0;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string msg) { return std::unexpected<Error>(Error(std::move(msg))); }

// The kind a given errno maps to (ENOENT -> NotExist, EEXIST/ENOTEMPTY -> Exist ...).
ErrKind KindOfErrno(int err);

// The C library's description of errno in lower case: "no such file or directory".
std::string ErrnoText(int err);

// "<op> <path>: <description>", e.g. "open /tmp/x: no such file or directory".
Error OsError(std::string_view op, std::string_view path, int err);
// "<op>: <description>" for calls without a path.
Error OsError(std::string_view op, int err);

// Wraps `cause` as "<prefix>: <cause text>", keeping the root cause.
Error Wrap(const Error& cause, std::string_view prefix);

// The one error a cancelled operation returns; its text is "cancelled".
const Error& Cancelled();
// "not connected"
const Error& NotConnected();

inline bool IsNotExist(const Error& e) { return e.Kind() == ErrKind::NotExist; }
inline bool IsExist(const Error& e) { return e.Kind() == ErrKind::Exist; }
inline bool IsCancelled(const Error& e) { return e.Kind() == ErrKind::Cancelled; }
inline bool IsNotConnected(const Error& e) { return e.Kind() == ErrKind::NotConnected; }

}  // namespace core
