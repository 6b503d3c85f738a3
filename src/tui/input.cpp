#include "tui/input.h"

#include <array>
#include <charconv>
#include <string_view>

#include "core/text.h"

namespace tui {

namespace {

constexpr std::string_view kPasteEnd = "\x1b[201~";
// An unfinished CSI longer than this is garbage, not a sequence in transit.
constexpr size_t kMaxSeq = 256;
// A string sequence (a terminal's reply) longer than this is dropped.
constexpr size_t kMaxString = 1 << 20;
// A paste is handed on in parts of at most this size, so a huge or endless
// one never piles up.
constexpr size_t kMaxPaste = 1 << 20;

struct Mods {
  bool ctrl = false, alt = false, shift = false;
};

// xterm's modifier parameter: 1 + (shift 1 | alt 2 | ctrl 4 | meta 8).
Mods modsFromParam(int m) {
  Mods r;
  if (m < 2) return r;
  int bits = m - 1;
  r.shift = bits & 1;
  r.alt = (bits & 2) || (bits & 8);
  r.ctrl = bits & 4;
  return r;
}

std::string withMods(std::string_view base, const Mods& m) {
  std::string s;
  if (m.ctrl) s += "ctrl+";
  if (m.alt) s += "alt+";
  if (m.shift) s += "shift+";
  s += base;
  return s;
}

KeyMsg named(std::string_view base, Mods m) {
  KeyMsg k;
  k.name = withMods(base, m);
  k.alt = m.alt;
  return k;
}

// Parameters of a CSI sequence: numbers separated by ';' (sub-parameters after
// ':' are ignored). Missing numbers are -1.
std::array<int, 4> csiParams(std::string_view p, int* count) {
  std::array<int, 4> v{-1, -1, -1, -1};
  int n = 0;
  size_t i = 0;
  while (n < 4) {
    size_t end = p.find(';', i);
    std::string_view f = p.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    size_t colon = f.find(':');
    if (colon != std::string_view::npos) f = f.substr(0, colon);
    int x = -1;
    if (!f.empty()) {
      auto r = std::from_chars(f.data(), f.data() + f.size(), x);
      if (r.ec != std::errc() || x < 0) x = -1;
    }
    v[n++] = x;
    if (end == std::string_view::npos) break;
    i = end + 1;
  }
  *count = n;
  return v;
}

const char* tildeKey(int n) {
  switch (n) {
    case 1: case 7: return "home";
    case 2: return "insert";
    case 3: return "delete";
    case 4: case 8: return "end";
    case 5: return "pgup";
    case 6: return "pgdown";
    case 11: return "f1";
    case 12: return "f2";
    case 13: return "f3";
    case 14: return "f4";
    case 15: return "f5";
    case 17: return "f6";
    case 18: return "f7";
    case 19: return "f8";
    case 20: return "f9";
    case 21: return "f10";
    case 23: return "f11";
    case 24: return "f12";
    default: return nullptr;
  }
}

const char* letterKey(char c) {
  switch (c) {
    case 'A': return "up";
    case 'B': return "down";
    case 'C': return "right";
    case 'D': return "left";
    case 'H': return "home";
    case 'F': return "end";
    case 'P': return "f1";
    case 'Q': return "f2";
    case 'R': return "f3";
    case 'S': return "f4";
    default: return nullptr;
  }
}

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// A code point a key report may carry as a typed character: C1 controls,
// surrogates and numbers beyond Unicode are not keys. (C0 and DEL become
// named keys without text.)
bool reportableKey(int cp) {
  return cp >= 0 && cp <= 0x10FFFF && !(cp >= 0x80 && cp < 0xA0) && !(cp >= 0xD800 && cp <= 0xDFFF);
}

// Bytes held back at the end of a part of a paste: the start of a UTF-8
// character whose other bytes have not come yet.
size_t unfinishedUtf8Tail(std::string_view s) {
  for (size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    auto c = static_cast<unsigned char>(s[s.size() - back]);
    if (isContinuation(c)) continue;
    size_t len = core::Utf8SeqLen(c);
    return len > back ? back : 0;
  }
  return 0;
}

}  // namespace

KeyMsg KeyForRune(char32_t cp, bool ctrl, bool alt, bool shift) {
  Mods m{ctrl, alt, shift};
  KeyMsg k;
  k.alt = alt;
  if (cp < 0x20 || cp == 0x7f) {
    m.shift = false;
    std::string base;
    switch (cp) {
      case 0x0d: base = "enter"; break;
      case 0x09: base = "tab"; break;
      case 0x08: case 0x7f: base = "backspace"; break;
      case 0x1b: base = "esc"; break;
      case 0x00: base = "@"; m.ctrl = true; break;
      case 0x1c: base = "\\"; m.ctrl = true; break;
      case 0x1d: base = "]"; m.ctrl = true; break;
      case 0x1e: base = "^"; m.ctrl = true; break;
      case 0x1f: base = "_"; m.ctrl = true; break;
      default: base = std::string(1, static_cast<char>('a' + cp - 1)); m.ctrl = true; break;
    }
    if (shift && cp == 0x09 && !ctrl && !alt) {
      k.name = "shift+tab";
      return k;
    }
    k.name = withMods(base, m);
    return k;
  }
  if (cp == ' ' && ctrl) {
    m.shift = false;
    k.name = withMods("@", m);
    return k;
  }
  // A shifted character arrives already shifted; only its case may be missing.
  if (shift && !ctrl && cp >= 'a' && cp <= 'z') cp = cp - 'a' + 'A';
  if (!ctrl) m.shift = false;
  std::string ch = core::EncodeRune(cp);
  k.name = withMods(ch, m);
  if (!ctrl) k.text = ch;
  return k;
}

void InputParser::Feed(std::string_view bytes, std::vector<InputEvent>& out) {
  buf_.append(bytes);
  run(false, out);
}

void InputParser::Flush(std::vector<InputEvent>& out) {
  run(true, out);
  // The end of the paste has not come: hand on what arrived; the paste goes on.
  if (inPaste_ && !paste_.empty()) sendPaste(false, out);
}

void InputParser::Reset() {
  reportTail_ = false;
  buf_.clear();
  paste_.clear();
  inPaste_ = pasteSent_ = pasteCr_ = false;
  dropped_ = Dropped::None;
}

void InputParser::run(bool final, std::vector<InputEvent>& out) {
  size_t pos = 0;
  for (;;) {
    if (inPaste_) {
      buf_.erase(0, pos);
      pos = 0;
      takePaste(out);
      if (inPaste_) return;
      continue;
    }
    if (pos >= buf_.size()) break;
    if (reportTail_) {
      size_t n = reportTailAt(pos, final);
      if (n == std::string::npos) break;
      pos += n;
      reportTail_ = false;
      continue;
    }
    if (dropped_ != Dropped::None) {
      size_t n = skipDropped(pos, final);
      if (n == std::string::npos) break;
      pos += n;
      continue;
    }
    size_t n = parseOne(pos, final, out);
    if (n == 0) break;
    pos += n;
  }
  buf_.erase(0, pos);
}

size_t InputParser::reportTailAt(size_t pos, bool final) const {
  // The end of ESC [ < b ; x ; y M|m: some of "[<", digits and ';', then the final letter.
  size_t i = pos;
  while (i < buf_.size() && i - pos < 32) {
    char c = buf_[i];
    if ((c >= '0' && c <= '9') || c == ';' || ((c == '[' || c == '<') && i - pos < 2)) {
      ++i;
      continue;
    }
    return (i > pos && (c == 'M' || c == 'm')) ? i + 1 - pos : 0;
  }
  if (i >= buf_.size() && !final) return std::string::npos;
  return 0;
}

size_t InputParser::skipDropped(size_t pos, bool final) {
  size_t i = pos;
  if (dropped_ == Dropped::Csi) {
    // Parameter and intermediate bytes belong to it; a final byte ends it
    // (and goes with it); anything else was never part of it.
    while (i < buf_.size()) {
      auto c = static_cast<unsigned char>(buf_[i]);
      if (c >= 0x20 && c <= 0x3F) {
        ++i;
        continue;
      }
      if (c >= 0x40 && c <= 0x7E) ++i;
      dropped_ = Dropped::None;
      break;
    }
    return i - pos;
  }
  // A string ends with BEL or ST (ESC \); another ESC starts something new.
  while (i < buf_.size()) {
    auto c = static_cast<unsigned char>(buf_[i]);
    if (c == 0x07) {
      dropped_ = Dropped::None;
      return i + 1 - pos;
    }
    if (c == 0x1b) {
      if (i + 1 >= buf_.size() && !final) return i > pos ? i - pos : std::string::npos;
      dropped_ = Dropped::None;
      return (i + 1 < buf_.size() && buf_[i + 1] == '\\' ? i + 2 : i) - pos;
    }
    ++i;
  }
  return i - pos;
}

void InputParser::takePaste(std::vector<InputEvent>& out) {
  size_t end = buf_.find(kPasteEnd);
  if (end == std::string::npos) {
    // Keep only what could be the start of the end marker.
    size_t keep = 0;
    for (size_t k = std::min(kPasteEnd.size() - 1, buf_.size()); k > 0; --k) {
      if (std::string_view(buf_).substr(buf_.size() - k) == kPasteEnd.substr(0, k)) {
        keep = k;
        break;
      }
    }
    paste_.append(buf_, 0, buf_.size() - keep);
    buf_.erase(0, buf_.size() - keep);
    if (paste_.size() >= kMaxPaste) sendPaste(false, out);
    return;
  }
  paste_.append(buf_, 0, end);
  buf_.erase(0, end + kPasteEnd.size());
  inPaste_ = false;
  sendPaste(true, out);
}

void InputParser::sendPaste(bool whole, std::vector<InputEvent>& out) {
  std::string_view raw = paste_;
  size_t held = whole ? 0 : unfinishedUtf8Tail(raw);
  raw.remove_suffix(held);
  // Terminals send line breaks in a paste as CR; a CR LF split between two
  // parts is still one line break.
  std::string text;
  text.reserve(raw.size());
  size_t i = 0;
  if (pasteCr_ && !raw.empty() && raw[0] == '\n') i = 1;
  for (; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      text += '\n';
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      text += raw[i];
    }
  }
  if (!raw.empty()) pasteCr_ = raw.back() == '\r';
  paste_.erase(0, paste_.size() - held);
  if (whole) {
    bool already = pasteSent_;
    pasteSent_ = pasteCr_ = false;
    if (text.empty() && already) return;  // the last part ended exactly at the marker
  } else {
    if (text.empty()) return;
    pasteSent_ = true;
  }
  KeyMsg k;
  k.text = core::ToValidUtf8(text);
  k.paste = true;
  out.emplace_back(std::move(k));
}

size_t InputParser::parseOne(size_t pos, bool final, std::vector<InputEvent>& out) {
  auto c = static_cast<unsigned char>(buf_[pos]);
  if (c == 0x1b) return parseEsc(pos, final, out);
  if (c >= 0x20 && c < 0x7f) {  // the common case: a typed ASCII character
    KeyMsg k;
    k.name.assign(1, static_cast<char>(c));
    k.text = k.name;
    out.emplace_back(std::move(k));
    return 1;
  }
  if (c < 0x80) {
    out.emplace_back(KeyForRune(c, false, false, false));
    return 1;
  }
  size_t len = core::Utf8SeqLen(c);
  if (len > 1 && pos + len > buf_.size() && !final && c >= 0xC2 && c <= 0xF4) {
    // Wait for the rest of the character unless what is there is already wrong.
    bool ok = true;
    for (size_t i = pos + 1; i < buf_.size(); ++i) ok = ok && isContinuation(buf_[i]);
    if (ok) return 0;
  }
  char32_t cp = 0;
  size_t n = core::DecodeRune(std::string_view(buf_).substr(pos), &cp);
  if (cp >= 0x80 && cp < 0xA0) return n;  // C1 controls are never keys
  out.emplace_back(KeyForRune(cp, false, false, false));
  return n;
}

size_t InputParser::parseEsc(size_t pos, bool final, std::vector<InputEvent>& out) {
  if (pos + 1 >= buf_.size()) {
    if (!final) return 0;
    out.emplace_back(named("esc", {}));
    return 1;
  }
  auto c = static_cast<unsigned char>(buf_[pos + 1]);
  if (c == '[') return parseCsi(pos, pos + 2, false, final, out);
  if (c == 'O') return parseSs3(pos, pos + 2, false, final, out);
  if (c == 'P' || c == ']' || c == '_' || c == '^' || c == 'X') {
    // A terminal's reply as a string (DCS, OSC, APC, PM, SOS: e.g. the answer
    // to a picture-protocol query) is swallowed whole, never typed as keys.
    size_t n = skipString(pos, final);
    if (n > 0) return n;
    if (!final) return 0;
    out.emplace_back(KeyForRune(c, false, true, false));  // it was alt+key after all
    return 2;
  }
  if (c == 0x1b) {
    // ESC ESC [ ... : some terminals send alt+key as ESC before the sequence.
    if (pos + 2 >= buf_.size()) {
      if (!final) return 0;
    } else {
      auto d = static_cast<unsigned char>(buf_[pos + 2]);
      if (d == '[') return parseCsi(pos, pos + 3, true, final, out);
      if (d == 'O') return parseSs3(pos, pos + 3, true, final, out);
    }
    // Two Esc presses.
    out.emplace_back(named("esc", {}));
    return 1;
  }
  if (c < 0x80) {
    out.emplace_back(KeyForRune(c, false, true, false));
    return 2;
  }
  // alt + a non-ASCII character.
  size_t len = core::Utf8SeqLen(c);
  if (len > 1 && pos + 1 + len > buf_.size() && !final) return 0;
  char32_t cp = 0;
  size_t n = core::DecodeRune(std::string_view(buf_).substr(pos + 1), &cp);
  if (cp >= 0x80 && cp < 0xA0) return 1 + n;
  out.emplace_back(KeyForRune(cp, false, true, false));
  return 1 + n;
}

size_t InputParser::skipString(size_t pos, bool final) {
  for (size_t i = pos + 2; i < buf_.size(); ++i) {
    auto c = static_cast<unsigned char>(buf_[i]);
    if (c == 0x07) return i + 1 - pos;  // BEL ends an OSC
    if (c == 0x1b) {
      if (i + 1 >= buf_.size()) return final ? i - pos : 0;
      // ST (ESC \) ends it; any other ESC starts something new.
      return buf_[i + 1] == '\\' ? i + 2 - pos : i - pos;
    }
  }
  if (buf_.size() - pos > kMaxString) {
    dropped_ = Dropped::String;
    return buf_.size() - pos;
  }
  return 0;
}

size_t InputParser::parseSs3(size_t pos, size_t start, bool alt, bool final,
                             std::vector<InputEvent>& out) {
  size_t i = start;
  while (i < buf_.size() && buf_[i] >= '0' && buf_[i] <= '9') ++i;
  if (i >= buf_.size()) {
    if (!final && i - pos < 16) return 0;
    if (i == start) {  // ESC O on its own was alt+O
      out.emplace_back(KeyForRune('O', false, true, false));
      return start - pos;
    }
    dropped_ = Dropped::Csi;  // digits and no end: the rest may still come
    return i - pos;
  }
  char f = buf_[i];
  Mods m;
  if (i > start) {
    int x = 0;
    std::from_chars(buf_.data() + start, buf_.data() + i, x);
    m = modsFromParam(x);
  }
  m.alt = m.alt || alt;
  size_t used = i + 1 - pos;
  if (const char* k = letterKey(f)) {
    out.emplace_back(named(k, m));
  } else if (f == 'M') {
    out.emplace_back(named("enter", m));
  } else if (f >= 'a' && f <= 'd') {  // rxvt: ctrl+arrows
    static const char* arrows[] = {"up", "down", "right", "left"};
    m.ctrl = true;
    out.emplace_back(named(arrows[f - 'a'], m));
  } else if (f >= 'j' && f <= 'y') {  // keypad in application mode
    static const char pad[] = "*+,-./0123456789";
    char ch = pad[f - 'j'];
    out.emplace_back(KeyForRune(static_cast<unsigned char>(ch), false, m.alt, false));
  } else if (f == 'X') {
    out.emplace_back(KeyForRune('=', false, m.alt, false));
  } else if (static_cast<unsigned char>(f) < 0x20 || f == 0x7f) {
    // Not a sequence after all: alt+O, then the byte is parsed on its own.
    out.emplace_back(KeyForRune('O', false, true, false));
    return start - pos;
  }
  return used;
}

size_t InputParser::parseCsi(size_t pos, size_t start, bool alt, bool final,
                             std::vector<InputEvent>& out) {
  const size_t n = buf_.size();
  if (start >= n) {
    if (!final) return 0;
    out.emplace_back(KeyForRune('[', false, true, false));
    return start - pos;
  }
  // X10 mouse: CSI M and three bytes.
  if (buf_[start] == 'M') {
    if (start + 4 > n) {
      if (!final) return 0;
      return n - pos;  // cut short: drop it
    }
    int b = static_cast<unsigned char>(buf_[start + 1]) - 32;
    int x = static_cast<unsigned char>(buf_[start + 2]) - 33;
    int y = static_cast<unsigned char>(buf_[start + 3]) - 33;
    MouseMsg mm;
    mm.x = x < 0 ? 0 : x;
    mm.y = y < 0 ? 0 : y;
    mm.shift = b & 4;
    mm.alt = b & 8;
    mm.ctrl = b & 16;
    if (b & 64) {
      static const MouseButton wheel[] = {MouseButton::WheelUp, MouseButton::WheelDown,
                                          MouseButton::WheelLeft, MouseButton::WheelRight};
      mm.button = wheel[b & 3];
    } else if ((b & 3) == 3) {
      mm.action = (b & 32) ? MouseAction::Motion : MouseAction::Release;
    } else {
      static const MouseButton btn[] = {MouseButton::Left, MouseButton::Middle, MouseButton::Right};
      mm.button = btn[b & 3];
      mm.action = (b & 32) ? MouseAction::Motion : MouseAction::Press;
    }
    out.emplace_back(mm);
    return start + 4 - pos;
  }
  // Linux console F1-F5: CSI [ A .. CSI [ E.
  if (buf_[start] == '[') {
    if (start + 1 >= n) {
      if (!final) return 0;
      out.emplace_back(KeyForRune('[', false, true, false));
      return start - pos;
    }
    char f = buf_[start + 1];
    if (f >= 'A' && f <= 'E') {
      static const char* fk[] = {"f1", "f2", "f3", "f4", "f5"};
      out.emplace_back(named(fk[f - 'A'], {false, alt, false}));
    }
    return start + 2 - pos;
  }

  size_t i = start;
  while (i < n && buf_[i] >= 0x30 && buf_[i] <= 0x3F) ++i;
  size_t paramEnd = i;
  // rxvt ends modified keys with '$' (shift) - an intermediate byte elsewhere.
  bool rxvtShift = i < n && buf_[i] == '$' && paramEnd > start;
  if (!rxvtShift)
    while (i < n && buf_[i] >= 0x20 && buf_[i] <= 0x2F) ++i;
  if (i >= n) {
    if (!final && i - pos < kMaxSeq) return 0;
    // Unfinished for too long, or stalled: dropped, and so is the rest of it
    // when it comes.
    dropped_ = Dropped::Csi;
    return n - pos;
  }
  auto f = static_cast<unsigned char>(buf_[i]);
  if (f < 0x40 || f > 0x7E) {
    if (!rxvtShift) return i - pos;  // broken sequence: drop what came before the stray byte
  }
  size_t used = i + 1 - pos;
  std::string_view params(buf_.data() + start, paramEnd - start);

  if (!params.empty() && params[0] == '<') {
    if (f != 'M' && f != 'm') return used;
    int cnt = 0;
    auto v = csiParams(params.substr(1), &cnt);
    if (cnt < 3 || v[0] < 0 || v[1] < 1 || v[2] < 1) return used;
    int b = v[0];
    MouseMsg mm;
    mm.x = v[1] - 1;
    mm.y = v[2] - 1;
    mm.shift = b & 4;
    mm.alt = b & 8;
    mm.ctrl = b & 16;
    if (b & 64) {
      static const MouseButton wheel[] = {MouseButton::WheelUp, MouseButton::WheelDown,
                                          MouseButton::WheelLeft, MouseButton::WheelRight};
      mm.button = (b & 128) ? MouseButton::None : wheel[b & 3];
      // Some terminals report a wheel's "release" too: only the press scrolls.
      mm.action = f == 'm' ? MouseAction::Release : MouseAction::Press;
    } else {
      static const MouseButton btn[] = {MouseButton::Left, MouseButton::Middle,
                                        MouseButton::Right, MouseButton::None};
      mm.button = (b & 128) ? MouseButton::None : btn[b & 3];
      if (b & 32)
        mm.action = MouseAction::Motion;
      else
        mm.action = f == 'm' ? MouseAction::Release : MouseAction::Press;
    }
    out.emplace_back(mm);
    return used;
  }
  // Private or unknown parameter forms (replies we never asked for) are skipped.
  if (!params.empty() && (params[0] < '0' || params[0] > ';')) return used;

  int cnt = 0;
  auto v = csiParams(params, &cnt);
  if (rxvtShift || f == '^' || f == '@') {
    Mods m;
    m.shift = rxvtShift || f == '@';
    m.ctrl = f == '^' || f == '@';
    m.alt = alt;
    if (const char* k = tildeKey(v[0])) out.emplace_back(named(k, m));
    return used;
  }
  if (f == '~') {
    if (v[0] == 200) {
      inPaste_ = true;
      paste_.clear();
      return used;
    }
    Mods m = modsFromParam(v[1]);
    m.alt = m.alt || alt;
    if (v[0] == 27 && cnt >= 3 && v[2] >= 0) {  // xterm modifyOtherKeys
      if (reportableKey(v[2]))
        out.emplace_back(KeyForRune(static_cast<char32_t>(v[2]), m.ctrl, m.alt, m.shift));
      return used;
    }
    if (const char* k = tildeKey(v[0])) out.emplace_back(named(k, m));
    return used;
  }
  if (f == 'u') {  // CSI code ; modifiers u
    if (reportableKey(v[0])) {
      Mods m = modsFromParam(v[1]);
      out.emplace_back(KeyForRune(static_cast<char32_t>(v[0]), m.ctrl, m.alt || alt, m.shift));
    }
    return used;
  }
  if (f == 'Z') {
    Mods m = modsFromParam(v[1]);
    m.shift = true;
    m.alt = m.alt || alt;
    out.emplace_back(named("tab", m));
    return used;
  }
  if (f >= 'a' && f <= 'd' && params.empty()) {  // rxvt: shift+arrows
    static const char* arrows[] = {"up", "down", "right", "left"};
    out.emplace_back(named(arrows[f - 'a'], {false, alt, true}));
    return used;
  }
  if (const char* k = letterKey(static_cast<char>(f))) {
    Mods m = modsFromParam(cnt >= 2 ? v[1] : -1);
    m.alt = m.alt || alt;
    out.emplace_back(named(k, m));
    return used;
  }
  return used;  // focus reports, position reports and the like
}

}  // namespace tui
