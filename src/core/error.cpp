/*
 * Maps system error numbers to error kinds and lower-case texts, and builds the errors declared
 * beside Error. OsError composes the message from the operation, an optional path and ErrnoText,
 * and it records both the kind and the raw errno. Wrap goes through Rewrap, so those two survive
 * every later prefix.
 */
#include "core/error.h"

#include <cerrno>
#include <cstring>

#include "core/text.h"

namespace core {

// EEXIST and ENOTEMPTY both map to Exist, so one kind test covers both; any other unlisted errno
// is Other.
ErrKind KindOfErrno(int err) {
  switch (err) {
    case ENOENT:
      return ErrKind::NotExist;
    case EEXIST:
    case ENOTEMPTY:
      return ErrKind::Exist;
    case ECANCELED:
      return ErrKind::Cancelled;
    case ENOTCONN:
      return ErrKind::NotConnected;
    default:
      return ErrKind::Other;
  }
}

std::string ErrnoText(int err) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* s = strerror_r(err, buf, sizeof buf);
  // A null result falls back to a fixed text.
  std::string out(s ? s : "unknown error");
  // The C library capitalises the first letter; our messages read as one sentence.
  return AsciiLower(out);
}

Error OsError(std::string_view op, std::string_view path, int err) {
  std::string msg;
  msg.reserve(op.size() + path.size() + 32);
  msg.append(op);
  msg.push_back(' ');
  msg.append(path);
  msg.append(": ");
  msg.append(ErrnoText(err));
  return Error(std::move(msg), KindOfErrno(err), err);
}

Error OsError(std::string_view op, int err) {
  std::string msg(op);
  msg.append(": ");
  msg.append(ErrnoText(err));
  return Error(std::move(msg), KindOfErrno(err), err);
}

Error Wrap(const Error& cause, std::string_view prefix) {
  std::string msg(prefix);
  msg.append(": ");
  msg.append(cause.Message());
  return cause.Rewrap(std::move(msg));
}

// Built once on first call and shared afterwards; errno 0 marks it as not coming from the system.
const Error& Cancelled() {
  static const Error e("cancelled", ErrKind::Cancelled, 0);
  return e;
}

const Error& NotConnected() {
  static const Error e("not connected", ErrKind::NotConnected, 0);
  return e;
}

}  // namespace core
