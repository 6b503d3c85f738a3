/*
 * Holds the SFTP version 3 message, status and attribute-flag numbers. It also holds the
 * big-endian encoder Out and decoder In, plus helpers that build request packets, parse attribute
 * blocks and turn STATUS replies into errors. Out appends to a string. In consumes from a view; on
 * a short read it clears ok and returns zero or empty, so a caller can decode a whole message and
 * check ok once.
 */
#pragma once
// The SFTP (version 3) wire format: message numbers, encoding requests and
// decoding replies. Shared by the files that implement Sftp's operations.
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/format.h"
#include "core/text.h"
#include "core/timefmt.h"
#include "remote/client.h"
#include "remote/sftp.h"

namespace remote::detail {

enum : uint8_t {
  FXP_INIT = 1, FXP_VERSION = 2, FXP_OPEN = 3, FXP_CLOSE = 4, FXP_READ = 5, FXP_WRITE = 6,
  FXP_LSTAT = 7, FXP_SETSTAT = 9, FXP_OPENDIR = 11, FXP_READDIR = 12, FXP_REMOVE = 13, FXP_MKDIR = 14,
  FXP_RMDIR = 15, FXP_REALPATH = 16, FXP_STAT = 17, FXP_RENAME = 18, FXP_SYMLINK = 20, FXP_EXTENDED = 200,
  FXP_STATUS = 101, FXP_HANDLE = 102, FXP_DATA = 103, FXP_NAME = 104, FXP_ATTRS = 105, FXP_EXTENDED_REPLY = 201,
};
enum : uint32_t {
  FX_OK = 0, FX_EOF = 1, FX_NO_SUCH_FILE = 2, FX_PERMISSION_DENIED = 3, FX_FAILURE = 4,
  FX_BAD_MESSAGE = 5, FX_NO_CONNECTION = 6, FX_CONNECTION_LOST = 7, FX_OP_UNSUPPORTED = 8,
};
enum : uint32_t {
  ATTR_SIZE = 1, ATTR_UIDGID = 2, ATTR_PERMISSIONS = 4, ATTR_ACMODTIME = 8, ATTR_EXTENDED = 0x80000000u,
};

struct Out {
  std::string s;
  Out& u8(uint8_t v) { s += static_cast<char>(v); return *this; }
  Out& u32(uint32_t v) {
    char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    s.append(b, 4);
    return *this;
  }
  Out& u64(uint64_t v) { return u32(uint32_t(v >> 32)).u32(uint32_t(v)); }
  // A string is its 4-byte length followed by the bytes, with no terminator.
  Out& str(std::string_view v) { u32(uint32_t(v.size())); s.append(v); return *this; }
};

struct In {
  std::string_view s;
  bool ok = true;
  uint32_t u32() {
    if (s.size() < 4) { ok = false; return 0; }
    auto b = [&](int i) { return uint32_t(uint8_t(s[i])); };
    uint32_t v = (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
    s.remove_prefix(4);
    return v;
  }
  uint64_t u64() { uint64_t hi = u32(); return (hi << 32) | u32(); }
  std::string_view str() {
    uint32_t n = u32();
    // n is checked against the bytes left, so an oversized length fails rather than reading past
    // the end.
    if (!ok || s.size() < n) { ok = false; return {}; }
    auto v = s.substr(0, n);
    s.remove_prefix(n);
    return v;
  }
};

// A packet for a request: length, type, id, payload.
inline std::string packet(uint8_t type, uint32_t id, std::string_view payload) {
  // The length counts the type byte and id but not itself, so a 10-byte payload gives 15.
  Out o;
  o.u32(uint32_t(1 + 4 + payload.size())).u8(type).u32(id);
  o.s.append(payload);
  return o.s;
}

// Fields are read in flag-bit order, and fields absent from flags leave fi unchanged. The access
// time is read and dropped, the modification time has no nanoseconds, and extended pairs are
// skipped.
inline bool readAttrs(In& in, FileInfo& fi) {
  uint32_t flags = in.u32();
  if (flags & ATTR_SIZE) fi.Size = int64_t(in.u64());
  if (flags & ATTR_UIDGID) {
    fi.Uid = in.u32();
    fi.Gid = in.u32();
  }
  if (flags & ATTR_PERMISSIONS) fi.Mode = in.u32();
  if (flags & ATTR_ACMODTIME) {
    in.u32();
    fi.ModTime = core::Timestamp{int64_t(in.u32()), 0};
  }
  if (flags & ATTR_EXTENDED) {
    uint32_t n = in.u32();
    for (uint32_t i = 0; i < n && in.ok; i++) { in.str(); in.str(); }
  }
  return in.ok;
}

inline core::Error protocolError() { return core::Error("sftp: malformed reply"); }

// The error of a status reply: "<op> <path>: <reason>", keeping "does not exist".
inline core::Error statusError(const char* op, std::string_view path, const Reply& r) {
  In in{r.body};
  uint32_t code = in.u32();
  std::string msg(in.str());
  int err = 0;
  // Codes with an errno equivalent become OsError values carrying it. Other codes keep the
  // server's message, lowercased, or "sftp status N" when the message is empty.
  switch (code) {
    case FX_NO_SUCH_FILE: err = ENOENT; break;
    case FX_PERMISSION_DENIED: err = EACCES; break;
    case FX_OP_UNSUPPORTED: err = ENOTSUP; break;
    case FX_NO_CONNECTION:
    case FX_CONNECTION_LOST: err = ENOTCONN; break;
    default: break;
  }
  if (err != 0) return path.empty() ? core::OsError(op, err) : core::OsError(op, path, err);
  if (msg.empty()) msg = core::Format("sftp status %d", code);
  msg = core::AsciiLower(msg);
  if (path.empty()) return core::Error(core::Format("%s: %s", op, msg));
  return core::Error(core::Format("%s %s: %s", op, path, msg));
}

// Reads only the leading code; statusError decodes the message.
inline uint32_t statusCode(const Reply& r) {
  In in{r.body};
  return in.u32();
}

}  // namespace remote::detail
