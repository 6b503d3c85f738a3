// Command lines of the plain benchmark programs: -h/--help prints the usage,
// an unknown option, a missing value or a stray argument is refused, so a
// typo never becomes a work directory full of test data.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace benchargs {

struct Option {
  std::string name;     // "--files"
  std::string value;    // "N" for an option that takes a value, "" for a flag
  std::string help;
  std::function<bool(const std::string&)> set;  // false: the value is not acceptable
};

struct Positional {
  std::string name;  // "WORKDIR"
  std::string help;
  bool required = true;
  std::function<bool(const std::string&)> set;
};

[[noreturn]] inline void usage(const std::string& prog, const std::string& about,
                               const std::vector<Option>& opts, const std::vector<Positional>& pos,
                               int status) {
  FILE* out = status == 0 ? stdout : stderr;
  std::string line = "usage: " + prog;
  for (const auto& o : opts) line += " [" + o.name + (o.value.empty() ? "" : " " + o.value) + "]";
  for (const auto& p : pos) line += p.required ? " " + p.name : " [" + p.name + "]";
  std::fprintf(out, "%s\n%s\n", line.c_str(), about.c_str());
  for (const auto& p : pos) std::fprintf(out, "  %-18s %s\n", p.name.c_str(), p.help.c_str());
  for (const auto& o : opts) {
    std::string left = o.name + (o.value.empty() ? "" : " " + o.value);
    std::fprintf(out, "  %-18s %s\n", left.c_str(), o.help.c_str());
  }
  std::exit(status);
}

// Parses argv or ends the program: 0 after --help, 2 on a refused command line.
inline void parse(int argc, char** argv, const std::string& about, const std::vector<Option>& opts,
                  const std::vector<Positional>& pos) {
  const std::string prog = argc > 0 ? argv[0] : "bench";
  auto refuse = [&](const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", prog.c_str(), why.c_str());
    usage(prog, about, opts, pos, 2);
  };
  size_t next = 0;
  bool onlyPositional = false;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (!onlyPositional && a == "--") {
      onlyPositional = true;
      continue;
    }
    if (!onlyPositional && (a == "-h" || a == "--help")) usage(prog, about, opts, pos, 0);
    if (!onlyPositional && a.size() > 1 && a[0] == '-') {
      const Option* found = nullptr;
      for (const auto& o : opts)
        if (o.name == a) found = &o;
      if (!found) refuse("unknown option " + a);
      std::string value;
      if (!found->value.empty()) {
        if (i + 1 >= argc) refuse(a + " needs a value");
        value = argv[++i];
      }
      if (!found->set(value)) refuse("bad value for " + a + ": " + value);
      continue;
    }
    if (next >= pos.size()) refuse("unexpected argument " + a);
    if (!pos[next].set(a)) refuse("bad " + pos[next].name + ": " + a);
    next++;
  }
  for (size_t k = next; k < pos.size(); k++)
    if (pos[k].required) refuse("missing " + pos[k].name);
}

// Setters for the usual kinds of value.
inline std::function<bool(const std::string&)> integer(long long& to, long long min = 1) {
  return [&to, min](const std::string& s) {
    char* end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (s.empty() || *end != '\0' || v < min) return false;
    to = v;
    return true;
  };
}
inline std::function<bool(const std::string&)> integer(int& to, int min = 1) {
  return [&to, min](const std::string& s) {
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (s.empty() || *end != '\0' || v < min || v > 1'000'000'000) return false;
    to = static_cast<int>(v);
    return true;
  };
}
inline std::function<bool(const std::string&)> text(std::string& to) {
  return [&to](const std::string& s) {
    to = s;
    return !s.empty();
  };
}
inline std::function<bool(const std::string&)> flag(bool& to) {
  return [&to](const std::string&) { return to = true; };
}

}  // namespace benchargs
