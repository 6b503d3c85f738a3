/*
 * Decodes the program's TOML config and session files into their records, and builds escaped
 * strings and keys for writing them. toml++ parses the text into a table, and a parse error
 * becomes a core error with line and column. A Reader pairs a table, or null for an absent one,
 * with the dotted name used in messages. DecodeConfig walks the Settings() list, descends through
 * each setting's dotted table name and picks a reader by the field's C++ type; DecodeSession reads
 * fixed keys and two pane tables. Every reader leaves its output alone when the key is missing and
 * fails on a value of another type.
 */
#include "config/toml_io.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <type_traits>
#include <toml++/toml.h>

#include "config/settings.h"
#include "core/format.h"
#include "core/text.h"

namespace config::tomlio {

namespace {

// Names a node type for mismatch messages; any type not listed here reads as "nothing".
const char* typeName(toml::node_type t) {
  switch (t) {
    case toml::node_type::table: return "table";
    case toml::node_type::array: return "array";
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "boolean";
    case toml::node_type::date: return "date";
    case toml::node_type::time: return "time";
    case toml::node_type::date_time: return "date-time";
    default: return "nothing";
  }
}

// Uses the full dotted key, giving for example "toml: left.path: expected string, found integer".
core::Error mismatch(std::string_view key, const char* want, const toml::node& n) {
  return core::Errorf("toml: %s: expected %s, found %s", key, want, typeName(n.type()));
}

// toml::parse throws on bad input, so the exception is caught and turned into an error value that
// carries the position where parsing failed.
core::Result<toml::table> parse(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    return core::Fail(core::Errorf("toml: line %d, column %d: %s", e.source().begin.line,
                                   e.source().begin.column, std::string(e.description())));
  }
}

// Field readers keyed by the dotted name used in messages.
class Reader {
 public:
  // t may be null for a table that is absent from the document: every lookup through it then finds
  // nothing, so the fields read through it keep their values.
  Reader(const toml::table* t, std::string prefix) : t_(t), prefix_(std::move(prefix)) {}

  // A missing key returns success with out unchanged; a value of another type fails and names the
  // full dotted key.
  core::Status str(const char* key, std::string& out) const {
    const toml::node* n = find(key);
    if (!n) return {};
    if (auto v = n->as_string()) {
      out = v->get();
      return {};
    }
    return core::Fail(mismatch(name(key), "string", *n));
  }
  core::Status boolean(const char* key, bool& out) const {
    const toml::node* n = find(key);
    if (!n) return {};
    if (auto v = n->as_boolean()) {
      out = v->get();
      return {};
    }
    return core::Fail(mismatch(name(key), "boolean", *n));
  }
  core::Status int64(const char* key, int64_t& out) const {
    const toml::node* n = find(key);
    if (!n) return {};
    if (auto v = n->as_integer()) {
      out = v->get();
      return {};
    }
    return core::Fail(mismatch(name(key), "integer", *n));
  }
  // Out-of-range values saturate, so range checks still reject them.
  core::Status integer(const char* key, int& out) const {
    // Seeds v with the current value, so a missing key, which leaves v alone, writes the same
    // value back.
    int64_t v = out;
    if (auto s = int64(key, v); !s) return s;
    // Example: 5000000000 becomes INT_MAX (2147483647) rather than wrapping to a small number that
    // a later range check might accept.
    out = static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
    return {};
  }
  // An absent sub-table yields an empty Reader rather than an error, still named, so a mismatch
  // deeper down reports the whole path, such as "left.cursor_memory.x".
  core::Result<Reader> table(const char* key) const {
    const toml::node* n = find(key);
    if (!n) return Reader(nullptr, name(key));
    if (auto v = n->as_table()) return Reader(v, name(key));
    return core::Fail(mismatch(name(key), "table", *n));
  }
  const toml::table* raw() const { return t_; }
  // At the root the prefix is empty, so no leading dot appears.
  std::string name(std::string_view key) const {
    return prefix_.empty() ? std::string(key) : prefix_ + "." + std::string(key);
  }

 private:
  // With a null table every key is missing.
  const toml::node* find(const char* key) const { return t_ ? t_->get(key) : nullptr; }
  const toml::table* t_;
  std::string prefix_;
};

// Returns the failed Status from the enclosing function; expr is evaluated once.
#define DUET_TRY(expr)              \
  do {                              \
    if (auto _s = (expr); !_s) return _s; \
  } while (0)

// Declares var as a Reader over parent's sub-table key and returns the error on a type mismatch;
// var refers to the local var##_r, which lives to the end of the enclosing scope.
#define DUET_TABLE(var, parent, key)              \
  auto var##_r = (parent).table(key);             \
  if (!var##_r) return core::Fail(var##_r.error()); \
  const Reader& var = *var##_r

}  // namespace

// Settings are decoded one after another straight into cfg; the first failure stops the loop, and
// settings already decoded stay written.
core::Status DecodeConfig(std::string_view text, Config& cfg) {
  auto doc = parse(text);
  if (!doc) return core::Fail(doc.error());
  Reader root(&*doc, "");
  for (const Setting& s : Settings()) {
    // Walk down the dotted table name; a missing table reads as empty.
    Reader t = root;
    // Example: Table "a.b" takes part "a", then rest "b" takes part "b", then rest is empty; an
    // empty Table keeps the root reader.
    for (std::string_view rest = s.Table; !rest.empty();) {
      size_t dot = rest.find('.');
      std::string part(rest.substr(0, dot));
      // part is copied into a std::string because table() takes a NUL-terminated key.
      auto sub = t.table(part.c_str());
      if (!sub) return core::Fail(sub.error());
      t = *sub;
      rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    }
    std::string key(s.Key);
    // s.Where holds an accessor that returns a reference into cfg; the type of that reference
    // picks the reader at compile time, and any type other than string, bool and int goes to the
    // 64-bit integer reader.
    core::Status st = std::visit(
        [&](auto field) -> core::Status {
          auto& v = field(cfg);
          using T = std::remove_reference_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string>) return t.str(key.c_str(), v);
          else if constexpr (std::is_same_v<T, bool>) return t.boolean(key.c_str(), v);
          else if constexpr (std::is_same_v<T, int>) return t.integer(key.c_str(), v);
          else return t.int64(key.c_str(), v);
        },
        s.Where);
    if (!st) return st;
  }
  return {};
}

namespace {

// A missing pane table or missing cursor_memory leaves the pane as it was; cursor_memory entries
// are merged into the existing map, and equal keys are overwritten.
core::Status decodePane(const Reader& root, const char* key, PaneSession& pane) {
  DUET_TABLE(t, root, key);
  DUET_TRY(t.str("path", pane.Path));
  DUET_TRY(t.str("entry_name", pane.EntryName));
  DUET_TABLE(mem, t, "cursor_memory");
  // raw() is null when cursor_memory is absent, and the loop below must not dereference it.
  if (!mem.raw()) return {};
  for (const auto& [k, v] : *mem.raw()) {
    auto s = v.as_string();
    // Every value must be a string; a non-string stops decoding, and entries copied before it stay
    // in the map.
    if (!s) return core::Fail(mismatch(mem.name(k.str()), "string", v));
    pane.CursorMemory[std::string(k.str())] = s->get();
  }
  return {};
}

}  // namespace

// Reads active_pane, then the left pane, then the right one; an error in left leaves right unread.
core::Status DecodeSession(std::string_view text, SessionState& state) {
  auto doc = parse(text);
  if (!doc) return core::Fail(doc.error());
  Reader root(&*doc, "");
  DUET_TRY(root.str("active_pane", state.ActivePane));
  DUET_TRY(decodePane(root, "left", state.Left));
  DUET_TRY(decodePane(root, "right", state.Right));
  return {};
}

// Invalid UTF-8 is replaced first. After that, only the quote, the backslash and ASCII control
// bytes are escaped, and bytes of 0x80 and above pass through as they are.
std::string Quote(std::string_view in) {
  std::string s = core::ToValidUtf8(in);
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", c);
          out += buf;
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

// An empty key is quoted, because a bare key needs at least one character; "max-size" stays bare,
// while "a b" is quoted.
std::string Key(std::string_view k) {
  bool bare = !k.empty();
  for (char c : k)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '-'))
      bare = false;
  return bare ? std::string(k) : Quote(k);
}

}  // namespace config::tomlio
