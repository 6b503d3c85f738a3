/*
 * A printf-style formatter over typed FmtArg values, plus digit grouping and quoting. FormatArgs
 * scans fmt once, parses each directive's flags, width, precision and verb into a Directive, and
 * hands it with the next argument to FormatOne. FormatOne picks a text builder by verb and
 * argument type and pads the result through Pad. Nothing throws: a verb that does not fit its
 * argument, a missing argument, a lone trailing % and leftover arguments are all written into the
 * output as %! markers. Width is measured with Utf8Length, so it counts characters rather than
 * bytes.
 */
#include "core/format.h"

#include <charconv>
#include <cstdio>

#include "core/text.h"

namespace core {
namespace {

// -1 in width or prec means not given.
struct Directive {
  bool minus = false, plus = false, space = false, zero = false, sharp = false;
  int width = -1;
  int prec = -1;
  char verb = 0;
};

// Type names as they appear in markers, such as %!d(string=abc).
const char* TypeName(const FmtArg& a) {
  switch (a.type()) {
    case FmtArg::Type::Int: return "int";
    case FmtArg::Type::Uint: return "uint";
    case FmtArg::Type::Float: return "float64";
    case FmtArg::Type::Bool: return "bool";
    case FmtArg::Type::Str: return "string";
    case FmtArg::Type::Err: return "error";
    case FmtArg::Type::List: return "list";
    case FmtArg::Type::Custom: return "value";
  }
  return "?";
}

// Example with width 5 on "-42": the 0 flag gives "-0042", the - flag gives "-42  ", and neither
// gives "  -42". A body already as wide as width is written unpadded.
void Pad(std::string& out, std::string_view body, const Directive& sp, bool numeric) {
  const size_t len = Utf8Length(body);
  if (sp.width < 0 || len >= static_cast<size_t>(sp.width)) {
    out.append(body);
    return;
  }
  const size_t fill = static_cast<size_t>(sp.width) - len;
  if (sp.minus) {
    out.append(body);
    out.append(fill, ' ');
  } else if (sp.zero && numeric) {
    // Zeros go after any sign.
    size_t signLen = (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) ? 1 : 0;
    out.append(body.substr(0, signLen));
    out.append(fill, '0');
    out.append(body.substr(signLen));
  } else {
    out.append(fill, ' ');
    out.append(body);
  }
}

std::string IntText(const FmtArg& a, const Directive& sp) {
  bool neg = false;
  uint64_t mag;
  if (a.type() == FmtArg::Type::Int) {
    neg = a.i() < 0;
    // Negates in unsigned arithmetic, so INT64_MIN yields 9223372036854775808 without signed
    // overflow.
    mag = neg ? (~static_cast<uint64_t>(a.i()) + 1) : static_cast<uint64_t>(a.i());
  } else {
    mag = a.u();
  }
  int base = 10;
  bool upper = false;
  switch (sp.verb) {
    case 'x': base = 16; break;
    case 'X': base = 16; upper = true; break;
    case 'o': base = 8; break;
    case 'b': base = 2; break;
    default: break;
  }
  char buf[80];
  // 80 bytes hold 64 binary digits, the longest case.
  auto r = std::to_chars(buf, buf + sizeof buf, mag, base);
  std::string digits(buf, r.ptr);
  if (upper) digits = AsciiUpper(digits);
  // Precision is a minimum digit count, applied before the sign: %.5d of -42 gives -00042.
  if (sp.prec >= 0 && digits.size() < static_cast<size_t>(sp.prec))
    digits.insert(0, static_cast<size_t>(sp.prec) - digits.size(), '0');
  std::string s;
  if (neg) s.push_back('-');
  else if (sp.plus) s.push_back('+');
  else if (sp.space) s.push_back(' ');
  // # adds 0x or 0X for hex and a leading 0 for octal, after the sign: %#x of -255 gives -0xff.
  if (sp.sharp && base == 16) s.append(upper ? "0X" : "0x");
  if (sp.sharp && base == 8) s.push_back('0');
  s.append(digits);
  return s;
}

std::string FloatText(double v, const Directive& sp) {
  char verb = sp.verb;
  // v prints the shortest text that reads back to the same value; the + flag is its only flag
  // here, and a negative value carries its own sign.
  if (verb == 'v') {
    // Shortest text that reads back to the same value.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string s;
    if (sp.plus && v >= 0) s.push_back('+');
    s.append(buf, r.ptr);
    return s;
  }
  // Other verbs are rebuilt as a printf format from the sign, space and # flags and the precision
  // only; width and the 0 and - flags are left to Pad.
  std::string f = "%";
  if (sp.plus) f += '+';
  if (sp.space) f += ' ';
  if (sp.sharp) f += '#';
  if (sp.prec >= 0) {
    f.push_back('.');
    f.append(std::to_string(sp.prec));
  }
  f += verb;
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, f.c_str(), v);
  if (n < 0) return "";
  // snprintf reports the full length even when it had to cut, so a second pass with an exactly
  // sized buffer handles long results such as %f of 1e300.
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), f.c_str(), v);
  big.resize(static_cast<size_t>(n));
  return big;
}

// A negative precision keeps the whole string; otherwise Utf8Prefix cuts it to prec.
std::string Truncated(const std::string& s, int prec) {
  if (prec < 0) return s;
  return std::string(Utf8Prefix(s, static_cast<size_t>(prec)));
}

void FormatOne(std::string& out, const FmtArg& a, const Directive& sp);

// The default text of a value, used for %v of non-numbers, in markers and in the EXTRA list; plus
// picks a Custom value's alternate text. A list reads like [1 2 3].
std::string ValueText(const FmtArg& a, bool plus) {
  switch (a.type()) {
    case FmtArg::Type::Int:
    case FmtArg::Type::Uint: {
      Directive sp;
      sp.verb = 'd';
      return IntText(a, sp);
    }
    case FmtArg::Type::Float: {
      Directive sp;
      sp.verb = 'v';
      return FloatText(a.f(), sp);
    }
    case FmtArg::Type::Bool: return a.b() ? "true" : "false";
    case FmtArg::Type::Str:
    case FmtArg::Type::Err: return a.s();
    case FmtArg::Type::Custom: return plus ? a.plus() : a.s();
    case FmtArg::Type::List: {
      std::string s = "[";
      for (size_t i = 0; i < a.list().size(); ++i) {
        if (i) s.push_back(' ');
        s += ValueText(a.list()[i], plus);
      }
      s.push_back(']');
      return s;
    }
  }
  return "";
}

// Example: %d of the string "x" writes %!d(string=x).
void BadVerb(std::string& out, const FmtArg& a, char verb) {
  out.append("%!");
  out.push_back(verb);
  out.push_back('(');
  out.append(TypeName(a));
  out.push_back('=');
  out.append(ValueText(a, false));
  out.push_back(')');
}

void FormatOne(std::string& out, const FmtArg& a, const Directive& sp) {
  using T = FmtArg::Type;
  const char v = sp.verb;
  // Under any verb but v, a list formats each element with the same directive, width included, so
  // %x of [10 11] gives [a b].
  if (a.type() == T::List && v != 'v') {
    // Each element in the verb, the whole in brackets.
    std::string s = "[";
    for (size_t i = 0; i < a.list().size(); ++i) {
      if (i) s.push_back(' ');
      FormatOne(s, a.list()[i], sp);
    }
    s.push_back(']');
    out.append(s);
    return;
  }
  switch (v) {
    case 'v':
      if (a.type() == T::Float) {
        Pad(out, FloatText(a.f(), sp), sp, true);
      } else if (a.type() == T::Int || a.type() == T::Uint) {
        Directive d = sp;
        d.verb = 'd';
        Pad(out, IntText(a, d), sp, true);
      } else {
        // Non-numbers never take zero padding.
        Pad(out, ValueText(a, sp.plus), sp, false);
      }
      return;
    case 's':
      if (a.type() == T::Str || a.type() == T::Err || a.type() == T::Custom) {
        Pad(out, Truncated(a.s(), sp.prec), sp, false);
        return;
      }
      break;
    case 'q':
      if (a.type() == T::Str || a.type() == T::Err || a.type() == T::Custom) {
        Pad(out, Quote(a.s()), sp, false);
        return;
      }
      break;
    case 'w':
      if (a.type() == T::Err) {
        Pad(out, a.s(), sp, false);
        return;
      }
      break;
    case 't':
      if (a.type() == T::Bool) {
        Pad(out, a.b() ? "true" : "false", sp, false);
        return;
      }
      break;
    case 'd':
    case 'o':
    case 'b':
      if (a.type() == T::Int || a.type() == T::Uint) {
        // Zero padding applies only without a precision, since the precision already fixes the
        // digit count: %08.3d of 5 gives "     005".
        Pad(out, IntText(a, sp), sp, sp.prec < 0);
        return;
      }
      break;
    case 'x':
    case 'X':
      if (a.type() == T::Int || a.type() == T::Uint) {
        Pad(out, IntText(a, sp), sp, sp.prec < 0);
        return;
      }
      // On a string, x gives two hex digits per byte: "hi" becomes 6869.
      if (a.type() == T::Str) {
        static const char* lo = "0123456789abcdef";
        static const char* up = "0123456789ABCDEF";
        const char* d = v == 'x' ? lo : up;
        std::string s;
        for (unsigned char c : a.s()) {
          s.push_back(d[c >> 4]);
          s.push_back(d[c & 15]);
        }
        Pad(out, s, sp, false);
        return;
      }
      if (a.type() == T::Float) {
        Directive f = sp;
        // On a float, x and X use the C hexadecimal float forms %a and %A.
        f.verb = v == 'x' ? 'a' : 'A';
        Pad(out, FloatText(a.f(), f), sp, true);
        return;
      }
      break;
    case 'c':
      if (a.type() == T::Int || a.type() == T::Uint) {
        uint64_t cp = a.type() == T::Int ? static_cast<uint64_t>(a.i()) : a.u();
        // Code points above 0x10FFFF become U+FFFD; a negative Int becomes a huge value once cast
        // to unsigned, so it lands there too.
        Pad(out, EncodeRune(cp > 0x10FFFF ? 0xFFFD : static_cast<char32_t>(cp)), sp, false);
        return;
      }
      // %c also takes a string of exactly one character and writes it as is.
      if (a.type() == T::Str && Utf8Length(a.s()) == 1) {
        Pad(out, a.s(), sp, false);
        return;
      }
      break;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
      if (a.type() == T::Float) {
        Pad(out, FloatText(a.f(), sp), sp, true);
        return;
      }
      if (a.type() == T::Int || a.type() == T::Uint) {
        // Integers under a float verb are converted to double first, so %.1f of 3 gives 3.0;
        // values above 2^53 may round.
        double d = a.type() == T::Int ? static_cast<double>(a.i()) : static_cast<double>(a.u());
        Pad(out, FloatText(d, sp), sp, true);
        return;
      }
      break;
    default:
      break;
  }
  BadVerb(out, a, v);
}

}  // namespace

std::string FormatArgs(std::string_view fmt, std::span<const FmtArg> args, int* wrapped) {
  // wrapped receives the index of the first Err argument consumed by %w, or -1 when there is none;
  // later %w directives only format.
  if (wrapped) *wrapped = -1;
  std::string out;
  out.reserve(fmt.size() + 16 * args.size());
  size_t argi = 0;
  size_t i = 0;
  const size_t n = fmt.size();
  while (i < n) {
    size_t pct = fmt.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(fmt.substr(i));
      break;
    }
    out.append(fmt.substr(i, pct - i));
    i = pct + 1;
    if (i >= n) {
      out.append("%!(NOVERB)");
      break;
    }
    Directive sp;
    for (; i < n; ++i) {
      char c = fmt[i];
      if (c == '-') sp.minus = true;
      else if (c == '+') sp.plus = true;
      else if (c == ' ') sp.space = true;
      else if (c == '0') sp.zero = true;
      else if (c == '#') sp.sharp = true;
      else break;
    }
    // Digits beyond 100000 are consumed but no longer added, which keeps width and precision from
    // overflowing int.
    auto readNum = [&](int& dst) {
      int v = 0;
      bool any = false;
      while (i < n && fmt[i] >= '0' && fmt[i] <= '9') {
        if (v < 100000) v = v * 10 + (fmt[i] - '0');
        ++i;
        any = true;
      }
      if (any) dst = v;
      return any;
    };
    readNum(sp.width);
    if (i < n && fmt[i] == '.') {
      ++i;
      // A '.' without digits means precision 0, so %.f prints no decimals.
      if (!readNum(sp.prec)) sp.prec = 0;
    }
    if (i >= n) {
      out.append("%!(NOVERB)");
      break;
    }
    // The verb may be a multi-byte character; take the whole code point.
    size_t vlen = Utf8SeqLen(static_cast<unsigned char>(fmt[i]));
    // A verb cut short at the end of fmt is taken as far as it goes. A verb of more than one byte
    // is recorded as '?', which no case accepts, so it prints a %!? marker.
    if (i + vlen > n) vlen = n - i;
    std::string_view verbText = fmt.substr(i, vlen);
    i += vlen;
    // %% consumes no argument; any flags or width parsed before it are dropped, so %5% gives %.
    if (verbText == "%") {
      out.push_back('%');
      continue;
    }
    sp.verb = vlen == 1 ? verbText[0] : '?';
    // A missing argument writes, for example, %!d(MISSING), and scanning goes on.
    if (argi >= args.size()) {
      out.append("%!");
      out.append(verbText);
      out.append("(MISSING)");
      continue;
    }
    if (sp.verb == 'w' && wrapped && *wrapped < 0 && args[argi].type() == FmtArg::Type::Err)
      *wrapped = static_cast<int>(argi);
    FormatOne(out, args[argi], sp);
    ++argi;
  }
  // Unused arguments are listed after the text, for example %!(EXTRA int=1, string=a).
  if (argi < args.size()) {
    out.append("%!(EXTRA ");
    for (size_t k = argi; k < args.size(); ++k) {
      if (k > argi) out.append(", ");
      out.append(TypeName(args[k]));
      out.push_back('=');
      out.append(ValueText(args[k], false));
    }
    out.push_back(')');
  }
  return out;
}

// The magnitude is taken as uint64, so INT64_MIN works too: 1234567 gives 1,234,567 and -1000
// gives -1,000.
std::string GroupDigits(int64_t n) {
  std::string digits = std::to_string(n < 0 ? -static_cast<uint64_t>(n) : static_cast<uint64_t>(n));
  std::string out = n < 0 ? "-" : "";
  for (size_t i = 0; i < digits.size(); i++) {
    // A comma goes before each digit that starts a group of three, counting from the right.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

// A byte that does not begin valid UTF-8 is escaped as \xNN on its own, and scanning resumes at
// the next byte. Valid characters are escaped only when they are control characters or not
// printable; all others are copied as they are.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    size_t len = DecodeRune(s.substr(i), &cp);
    // When cp is 0xFFFD and the bytes differ from the three-byte literal checked here, the single
    // byte at i is escaped; when they match, the character is treated like any other.
    if (cp == 0xFFFD && !(len == 3 && s.substr(i, 3) == "\xEF\xBF\xBD")) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out.append(buf);
      i += 1;
      continue;
    }
    switch (cp) {
      case '\a': out.append("\\a"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\v': out.append("\\v"); break;
      case '\\': out.append("\\\\"); break;
      case '"': out.append("\\\""); break;
      default:
        if (cp < 0x20 || cp == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
          out.append(buf);
        } else if (!IsPrintableRune(cp)) {
          char buf[16];
          if (cp < 0x10000) std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
          else std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
          out.append(buf);
        } else {
          out.append(s.substr(i, len));
        }
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

}  // namespace core
