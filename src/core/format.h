#pragma once
// printf-style formatting with the verbs our texts use:
//   %s %d %x %X %o %c %f %e %g   as in printf (widths, precision, flags - + 0 space #)
//   %v   a value's natural text (a list prints as [a b c], an error as its message)
//   %+v  a record with field names, for types with FormatValue(bool withNames)
//   %q   a double-quoted string with backslash escapes
//   %t   true / false
//   %w   an error's text (Errorf keeps it as the root cause)
// A mismatched or missing argument never crashes: it prints "%!d(string=x)" or
// "%!d(MISSING)"; surplus arguments are listed as "%!(EXTRA type=value)".
#include <concepts>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/error.h"

namespace core {

template <class T>
concept HasFormatValue = requires(const T& t, bool b) {
  { t.FormatValue(b) } -> std::convertible_to<std::string>;
};

class FmtArg {
 public:
  enum class Type { Int, Uint, Float, Bool, Str, Err, List, Custom };

  FmtArg(bool v) : type_(Type::Bool), b_(v) {}
  FmtArg(char v) : type_(Type::Str), s_(1, v) {}
  template <std::signed_integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
  FmtArg(I v) : type_(Type::Int), i_(static_cast<int64_t>(v)) {}
  template <std::unsigned_integral U>
    requires(!std::same_as<U, bool>)
  FmtArg(U v) : type_(Type::Uint), u_(static_cast<uint64_t>(v)) {}
  template <std::floating_point F>
  FmtArg(F v) : type_(Type::Float), f_(static_cast<double>(v)) {}
  FmtArg(const char* v) : type_(Type::Str), s_(v ? v : "") {}
  FmtArg(std::string_view v) : type_(Type::Str), s_(v) {}
  FmtArg(const std::string& v) : type_(Type::Str), s_(v) {}
  FmtArg(const Error& e) : type_(Type::Err), s_(e.Message()), err_(e) {}
  template <class E>
    requires std::is_enum_v<E>
  FmtArg(E v) : FmtArg(static_cast<std::underlying_type_t<E>>(v)) {}
  template <class T>
  FmtArg(const std::vector<T>& v) : type_(Type::List) {
    list_.reserve(v.size());
    for (const auto& x : v) list_.emplace_back(x);
  }
  template <HasFormatValue T>
  FmtArg(const T& v)
      : type_(Type::Custom), s_(v.FormatValue(false)), plus_(v.FormatValue(true)) {}

  Type type() const { return type_; }
  int64_t i() const { return i_; }
  uint64_t u() const { return u_; }
  double f() const { return f_; }
  bool b() const { return b_; }
  const std::string& s() const { return s_; }
  const std::string& plus() const { return plus_; }
  const Error& err() const { return err_; }
  const std::vector<FmtArg>& list() const { return list_; }

 private:
  Type type_;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double f_ = 0;
  bool b_ = false;
  std::string s_;
  std::string plus_;
  Error err_;
  std::vector<FmtArg> list_;
};

// Formats `fmt` with `args`. When wrapped is not null it receives the index of
// the first argument consumed by %w, or -1.
std::string FormatArgs(std::string_view fmt, std::span<const FmtArg> args, int* wrapped = nullptr);

template <class... A>
std::string Format(std::string_view fmt, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return FormatArgs(fmt, {});
  } else {
    const FmtArg arr[] = {FmtArg(args)...};
    return FormatArgs(fmt, arr);
  }
}

// Builds an Error from a format. When an Error is formatted with %w, the new
// error keeps its root cause (IsNotExist, IsCancelled, errno).
template <class... A>
Error Errorf(std::string_view fmt, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return Error(FormatArgs(fmt, {}));
  } else {
    const FmtArg arr[] = {FmtArg(args)...};
    int w = -1;
    std::string msg = FormatArgs(fmt, arr, &w);
    if (w >= 0 && arr[w].type() == FmtArg::Type::Err) return arr[w].err().Rewrap(std::move(msg));
    return Error(std::move(msg));
  }
}

// Double-quoted with backslash escapes; printable Unicode is kept, invalid bytes
// are written as \xNN.
std::string Quote(std::string_view s);

// An integer with its thousands set apart by commas: "20,000", "-1,204".
std::string GroupDigits(int64_t n);

// "entry" / "entries": stem + "y" for exactly one, else stem + "ies".
inline std::string Plural(std::string_view stem, int64_t n) {
  return std::string(stem) + (n == 1 ? "y" : "ies");
}

}  // namespace core
