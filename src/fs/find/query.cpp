#include "fs/find/query.h"

#include <fnmatch.h>
#include <hs/hs.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "core/format.h"
#include "core/text.h"
#include "fs/find/literal.h"

// Regular expressions go to Hyperscan. Measured here over 64 MiB of C++
// headers, it scanned 18 to 40 times faster than RE2 and PCRE2's JIT for
// expressions without a leading literal (37 ms against 650 to 1500 ms);
// where a rare literal leads, RE2 was ahead (28 against 63 ms), and plain
// text has its own searcher anyway. Like RE2 it takes time linear in the
// text whatever the expression, so no file can make it backtrack for ever.
// It runs in byte mode: its UTF-8 mode is undefined on invalid UTF-8, which
// files from anywhere may hold.

namespace vfs::find {

namespace {

using core::LineMatch;

struct HsDatabase {
  hs_database_t* db = nullptr;
  ~HsDatabase() { hs_free_database(db); }
};

struct HsScratch {
  hs_scratch_t* s = nullptr;
  HsScratch() = default;
  HsScratch(const HsScratch&) = delete;
  HsScratch& operator=(const HsScratch&) = delete;
  ~HsScratch() { hs_free_scratch(s); }
};

core::Result<std::shared_ptr<HsDatabase>> compileRegex(const std::string& expr, unsigned flags) {
  if (hs_valid_platform() != HS_SUCCESS)
    return core::Fail("invalid regular expression: this processor lacks the instructions the engine needs");
  auto out = std::make_shared<HsDatabase>();
  hs_compile_error_t* err = nullptr;
  if (hs_compile(expr.c_str(), flags | HS_FLAG_ALLOWEMPTY, HS_MODE_BLOCK, nullptr, &out->db, &err) != HS_SUCCESS) {
    std::string msg = err && err->message ? err->message : "cannot be compiled";
    hs_free_compile_error(err);
    if (msg.ends_with('.')) msg.pop_back();
    return core::Fail(core::Errorf("invalid regular expression: %s", msg));
  }
  return out;
}

// Every byte as a \xHH escape that is not a letter or a digit: the text
// matched as it is.
std::string escapeLiteral(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      out += static_cast<char>(c);
    } else {
      out += core::Format("\\x%02x", c);
    }
  }
  return out;
}

bool hsAny(const HsDatabase& db, hs_scratch_t* s, std::string_view text) {
  bool hit = false;
  hs_scan(db.db, text.data(), static_cast<unsigned>(text.size()), 0, s,
          [](unsigned, unsigned long long, unsigned long long, unsigned, void* ctx) {
            *static_cast<bool*>(ctx) = true;
            return 1;
          },
          &hit);
  return hit;
}

size_t lineStart(std::string_view text, size_t pos) {
  const void* nl = memrchr(text.data(), '\n', pos);
  return nl ? static_cast<size_t>(static_cast<const char*>(nl) - text.data()) + 1 : 0;
}

size_t lineEnd(std::string_view text, size_t pos) {
  const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
  return nl ? static_cast<size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
}

LineMatch lineAt(std::string_view text, size_t begin, size_t end) {
  const char* p = text.data();
  int64_t line = 1 + static_cast<int64_t>(std::count(p, p + begin, '\n'));
  return LineMatch{line, begin, end};
}

// One glob, with the common shapes ("*.cpp", "Make*", "*test*", a plain
// name) compared directly and the rest left to fnmatch.
struct Glob {
  enum class Shape { Exact, Suffix, Prefix, Contains, General } shape = Shape::General;
  std::string text;  // the literal part, lower-cased without case
  std::string pattern;

  static Glob of(std::string p, bool caseSensitive) {
    Glob g;
    g.pattern = std::move(p);
    auto plain = [](std::string_view s) { return s.find_first_of("*?[\\") == std::string_view::npos; };
    std::string_view s = g.pattern;
    if (plain(s)) {
      g.shape = Shape::Exact;
    } else if (s.size() >= 2 && s.front() == '*' && s.back() == '*' && plain(s.substr(1, s.size() - 2))) {
      g.shape = Shape::Contains;
      s = s.substr(1, s.size() - 2);
    } else if (s.front() == '*' && plain(s.substr(1))) {
      g.shape = Shape::Suffix;
      s.remove_prefix(1);
    } else if (s.back() == '*' && plain(s.substr(0, s.size() - 1))) {
      g.shape = Shape::Prefix;
      s.remove_suffix(1);
    } else {
      return g;
    }
    g.text = caseSensitive ? std::string(s) : core::AsciiLower(s);
    return g;
  }

  bool matches(std::string_view name, std::string_view folded, bool caseSensitive) const {
    std::string_view n = caseSensitive ? name : folded;
    switch (shape) {
      case Shape::Exact: return n == text;
      case Shape::Suffix: return n.ends_with(text);
      case Shape::Prefix: return n.starts_with(text);
      case Shape::Contains: return n.find(text) != std::string_view::npos;
      case Shape::General: break;
    }
    std::string z(name);
    return fnmatch(pattern.c_str(), z.c_str(), caseSensitive ? 0 : FNM_CASEFOLD) == 0;
  }
};

class Matcher;

class Searcher final : public core::FindSearcher {
 public:
  explicit Searcher(const Matcher& m);
  bool NameMatches(std::string_view name) override;
  std::optional<LineMatch> FirstLine(std::string_view text) override;

 private:
  const Matcher& m_;
  HsScratch nameScratch_, textScratch_, lineScratch_;
  std::string folded_;
};

class Matcher final : public core::FindMatcher {
 public:
  bool HasContent() const override { return hasContent; }
  std::unique_ptr<core::FindSearcher> NewSearcher() const override { return std::make_unique<Searcher>(*this); }

  bool caseSensitive = false;
  bool hasContent = false;
  std::vector<Glob> globs;                   // empty with nameRegex: every name
  std::shared_ptr<HsDatabase> nameRegex;     // names by expression
  std::unique_ptr<LiteralSearcher> literal;  // content: a case-sensitive literal
  std::shared_ptr<HsDatabase> textRegex;     // content: everything else
};

Searcher::Searcher(const Matcher& m) : m_(m) {
  // Without scratch space nothing could match: the walker's edge reports it.
  auto alloc = [](const std::shared_ptr<HsDatabase>& db, HsScratch& s) {
    if (db && hs_alloc_scratch(db->db, &s.s) != HS_SUCCESS) throw std::bad_alloc();
  };
  alloc(m.nameRegex, nameScratch_);
  alloc(m.textRegex, textScratch_);
  alloc(m.textRegex, lineScratch_);
}

bool Searcher::NameMatches(std::string_view name) {
  if (m_.nameRegex) return hsAny(*m_.nameRegex, nameScratch_.s, name);
  if (m_.globs.empty()) return true;
  if (!m_.caseSensitive) {
    folded_.assign(name);
    for (char& c : folded_)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const Glob& g : m_.globs)
    if (g.matches(name, folded_, m_.caseSensitive)) return true;
  return false;
}

std::optional<LineMatch> Searcher::FirstLine(std::string_view text) {
  if (m_.literal) {
    size_t at = m_.literal->Find(text);
    if (at == std::string_view::npos) return std::nullopt;
    return lineAt(text, lineStart(text, at), lineEnd(text, at));
  }
  // The engine reports matches by where they end, in order. A match may
  // run across lines; the line it ends on is then checked alone, and lines
  // already checked are passed over, so each line is looked at once.
  struct Ctx {
    Searcher* self;
    std::string_view text;
    size_t checkedTo = 0;  // lines before this offset hold no match
    std::optional<LineMatch> found = std::nullopt;
  } ctx{this, text, 0};
  hs_scan(m_.textRegex->db, text.data(), static_cast<unsigned>(text.size()), 0, textScratch_.s,
          [](unsigned, unsigned long long, unsigned long long to, unsigned, void* p) {
            auto& c = *static_cast<Ctx*>(p);
            size_t last = to > 0 ? static_cast<size_t>(to) - 1 : 0;
            if (last < c.checkedTo) return 0;
            size_t begin, end;
            if (!c.text.empty() && c.text[last] == '\n') {
              end = last;
              begin = lineStart(c.text, last);
            } else {
              begin = lineStart(c.text, last);
              end = lineEnd(c.text, last);
            }
            if (hsAny(*c.self->m_.textRegex, c.self->lineScratch_.s, c.text.substr(begin, end - begin))) {
              c.found = lineAt(c.text, begin, end);
              return 1;
            }
            c.checkedTo = end + 1;
            return 0;
          },
          &ctx);
  return ctx.found;
}

}  // namespace

core::Result<std::shared_ptr<const core::FindMatcher>> Compile(const Query& q) {
  auto m = std::make_shared<Matcher>();
  m->caseSensitive = q.CaseSensitive;
  const unsigned caseFlag = q.CaseSensitive ? 0 : HS_FLAG_CASELESS;
  std::string names(core::TrimSpace(q.Names));
  if (q.Regex && !names.empty()) {
    auto db = compileRegex(names, caseFlag | HS_FLAG_SINGLEMATCH);
    if (!db) return core::Fail(db.error());
    m->nameRegex = std::move(*db);
  } else {
    for (const std::string& p : core::Fields(names)) m->globs.push_back(Glob::of(p, q.CaseSensitive));
  }
  if (!q.Content.empty()) {
    m->hasContent = true;
    if (!q.Regex && q.CaseSensitive) {
      m->literal = std::make_unique<LiteralSearcher>(q.Content);
    } else {
      auto db = compileRegex(q.Regex ? q.Content : escapeLiteral(q.Content), caseFlag | HS_FLAG_MULTILINE);
      if (!db) return core::Fail(db.error());
      m->textRegex = std::move(*db);
    }
  }
  return std::shared_ptr<const core::FindMatcher>(std::move(m));
}

}  // namespace vfs::find
