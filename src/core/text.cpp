/*
 * UTF-8 decoding and encoding, Unicode case and category helpers on top of utf8proc, and
 * byte-level string utilities. The scanning functions share DecodeRune, so each treats a malformed
 * byte the same way: one byte consumed, reported as U+FFFD. A genuine U+FFFD takes three bytes, so
 * callers tell the two apart by a U+FFFD result of length 1. Several functions skip the decoder
 * for ASCII bytes.
 */
#include "core/text.h"

#include <utf8proc.h>

namespace core {

// Continuation bytes (10xxxxxx) and 0xF8 to 0xFF fall through to 1, and DecodeRune then rejects
// them.
size_t Utf8SeqLen(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 1;
}

size_t DecodeRune(std::string_view s, char32_t* out) {
  // Returns 0 only here; the loops in this file call it with i < size, so they always advance.
  if (s.empty()) {
    *out = 0xFFFD;
    return 0;
  }
  auto c0 = static_cast<unsigned char>(s[0]);
  if (c0 < 0x80) {
    *out = c0;
    return 1;
  }
  size_t len = Utf8SeqLen(c0);
  // Leads 0xC0 and 0xC1 could only start overlong two-byte forms, and leads above 0xF4 would
  // exceed U+10FFFF. A truncated sequence gives 1, so the bytes after the lead are scanned again
  // on their own.
  if (len == 1 || len > s.size() || c0 < 0xC2 || c0 > 0xF4) {
    *out = 0xFFFD;
    return 1;
  }
  // 0x7F >> len keeps the payload bits of the lead: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. For C3 A9, cp starts at 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  char32_t cp = c0 & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    // A bad continuation consumes only the lead, so scanning resumes at the byte that broke the
    // sequence.
    if ((c & 0xC0) != 0x80) {
      *out = 0xFFFD;
      return 1;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are invalid.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    *out = 0xFFFD;
    return 1;
  }
  *out = cp;
  return len;
}

void AppendRune(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string EncodeRune(char32_t cp) {
  std::string s;
  AppendRune(s, cp);
  return s;
}

std::u32string DecodeUtf8(std::string_view s) {
  std::u32string out;
  // Code points never outnumber bytes, so this is an upper bound.
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    i += DecodeRune(s.substr(i), &cp);
    out.push_back(cp);
  }
  return out;
}

bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    size_t n = DecodeRune(s.substr(i), &cp);
    // A real U+FFFD in the input decodes with n == 3, so only the one-byte result marks an invalid
    // byte.
    if (cp == 0xFFFD && n == 1) return false;
    i += n;
  }
  return true;
}

namespace {

// Calls f(code point, its bytes, invalid) for each code point of s; an
// invalid byte comes alone with invalid set.
template <class F>
void eachRune(std::string_view s, F f) {
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    size_t n = DecodeRune(s.substr(i), &cp);
    f(cp, s.substr(i, n), cp == 0xFFFD && n == 1);
    i += n;
  }
}

}  // namespace

std::string ToValidUtf8(std::string_view s) {
  // Valid input is copied as it is after a single scan.
  if (ValidUtf8(s)) return std::string(s);
  std::string out;
  // Each invalid byte grows from one byte to three; the slack covers four of them before the
  // string grows again.
  out.reserve(s.size() + 8);
  eachRune(s, [&](char32_t, std::string_view bytes, bool invalid) {
    if (invalid) AppendRune(out, 0xFFFD);
    else out.append(bytes);
  });
  return out;
}

size_t Utf8Length(std::string_view s) {
  size_t count = 0, i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
    } else {
      char32_t cp;
      i += DecodeRune(s.substr(i), &cp);
    }
    ++count;
  }
  return count;
}

// The cut always falls on a code point boundary or after a lone invalid byte; an n past the end
// returns all of s.
std::string_view Utf8Prefix(std::string_view s, size_t n) {
  size_t i = 0;
  while (i < s.size() && n > 0) {
    char32_t cp;
    i += DecodeRune(s.substr(i), &cp);
    --n;
  }
  return s.substr(0, i);
}

bool IsPrintableRune(char32_t cp) {
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp < 0x7F) return true;
  // Values past U+10FFFF are rejected before utf8proc is asked for their category.
  if (cp > 0x10FFFF) return false;
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  switch (cat) {
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return false;
    // Among space separators only U+0020 counts, so a no-break space is not printable here.
    case UTF8PROC_CATEGORY_ZS:
      return cp == 0x20;
    // Format characters, zero-width ones included, are not printable.
    case UTF8PROC_CATEGORY_CF:
      return false;
    default:
      return true;
  }
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

namespace {
// Invalid bytes pass through unchanged, unlike CaseFold, which replaces them with U+FFFD first.
template <class F>
std::string MapRunes(std::string_view s, F f) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(f(c)));
      ++i;
      continue;
    }
    char32_t cp;
    size_t n = DecodeRune(s.substr(i), &cp);
    if (cp == 0xFFFD && n == 1) out.push_back(s[i]);  // keep invalid bytes as they are
    else AppendRune(out, f(cp));
    i += n;
  }
  return out;
}
}  // namespace

std::string ToLower(std::string_view s) {
  return MapRunes(s, [](char32_t c) {
    return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
  });
}

std::string ToUpper(std::string_view s) {
  return MapRunes(s, [](char32_t c) {
    return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)));
  });
}

std::string CaseFold(std::string_view s) {
  // utf8proc_map refuses malformed input, so it is given a repaired copy.
  std::string valid = ToValidUtf8(s);
  utf8proc_uint8_t* out = nullptr;
  auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
                        static_cast<utf8proc_ssize_t>(valid.size()), &out, UTF8PROC_CASEFOLD);
  // On failure the result is simple lower-casing of the repaired text, not a fold; free runs
  // either way, and free(nullptr) does nothing.
  if (n < 0 || !out) {
    std::free(out);
    return ToLower(valid);
  }
  std::string r(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  std::free(out);
  return r;
}

bool EqualFold(std::string_view a, std::string_view b) { return CaseFold(a) == CaseFold(b); }

bool IsSpaceRune(char32_t cp) {
  switch (cp) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    char32_t cp;
    size_t n = DecodeRune(s.substr(start), &cp);
    if (!IsSpaceRune(cp)) break;
    start += n;
  }
  size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last code point.
    size_t b = end - 1;
    while (b > start && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
    char32_t cp;
    size_t n = DecodeRune(s.substr(b, end - b), &cp);
    // Stops when the decode uses fewer bytes than the span, as for a stray continuation byte. For
    // "x" followed by C2 A0, b stops at C2, the two bytes decode to U+00A0, a space, and end
    // becomes 1.
    if (n != end - b || !IsSpaceRune(cp)) break;
    end = b;
  }
  return s.substr(start, end - start);
}

std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  // An empty separator yields s whole as the only field; an empty s with any separator yields one
  // empty field.
  if (sep.empty()) {
    out.emplace_back(s);
    return out;
  }
  size_t start = 0;
  while (true) {
    size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, p - start));
    start = p + sep.size();
  }
}

// Runs of white space separate fields and never yield empty ones; leading and trailing space is
// ignored, and invalid bytes count as field text.
std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    char32_t cp;
    size_t n = DecodeRune(s.substr(i), &cp);
    if (IsSpaceRune(cp)) {
      if (start != std::string_view::npos) out.emplace_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += n;
  }
  if (start != std::string_view::npos) out.emplace_back(s.substr(start));
  return out;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

bool Contains(std::string_view s, std::string_view sub) { return s.find(sub) != std::string_view::npos; }

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  // An empty pattern would match everywhere without advancing, so the input comes back unchanged.
  if (from.empty()) return std::string(s);
  std::string out;
  size_t start = 0;
  while (true) {
    size_t p = s.find(from, start);
    if (p == std::string_view::npos) break;
    out.append(s.substr(start, p - start));
    out.append(to);
    // Matches do not overlap and replaced text is not scanned again: replacing "aa" with "b" in
    // "aaa" gives "ba".
    start = p + from.size();
  }
  out.append(s.substr(start));
  return out;
}

namespace {

// Tab and newline fail this too, so any control character takes the escaping path.
bool plainAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c >= 0x7f) return false;
  return true;
}

void appendHex(std::string& out, const char* prefix, unsigned v, int digits) {
  static const char hex[] = "0123456789abcdef";
  out += prefix;
  // Most significant digit first: 0x1b with 2 digits gives "1b".
  for (int i = digits - 1; i >= 0; --i) out.push_back(hex[(v >> (4 * i)) & 0xf]);
}
}  // namespace

std::string EscapeControls(std::string_view s) {
  if (plainAscii(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  eachRune(s, [&](char32_t cp, std::string_view bytes, bool invalid) {
    auto b = static_cast<unsigned char>(bytes[0]);
    if (invalid || ((cp < 0x20 || cp == 0x7f) && cp != '\n' && cp != '\r' && cp != '\t'))
      appendHex(out, "\\x", b, 2);
    else if (cp == '\n') out += "\\n";
    else if (cp == '\r') out += "\\r";
    else if (cp == '\t') out += "\\t";
    else if ((cp >= 0x80 && cp < 0xa0) || cp == 0x2028 || cp == 0x2029)
      appendHex(out, "\\u", static_cast<unsigned>(cp), 4);  // C1 controls, line separators
    else out.append(bytes);
  });
  return out;
}

}  // namespace core
