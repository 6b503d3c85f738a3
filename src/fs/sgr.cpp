#include "fs/sgr.h"

#include <charconv>
#include <cstdint>
#include <vector>

namespace vfs {

namespace {

void appendNum(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

bool isSGRParamChar(char c) { return (c >= '0' && c <= '9') || c == ';' || c == ':'; }

// Appends the filtered list to out (joined with ";"); false when nothing was kept.
bool filterInto(std::string_view params, std::string& out) {
  // Highlighted text carries one escape per token, so keep this free of
  // allocations for the usual short lists.
  int64_t small[32];
  std::vector<int64_t> large;
  int64_t* nums = small;
  size_t n = 0;
  for (size_t i = 0; i < params.size();) {
    if (params[i] < '0' || params[i] > '9') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < params.size() && params[j] >= '0' && params[j] <= '9') ++j;
    int64_t v = 0;
    // A run too long to be a number is skipped rather than misread.
    auto r = std::from_chars(params.data() + i, params.data() + j, v);
    if (r.ec == std::errc() && r.ptr == params.data() + j) {
      if (n == std::size(small) && large.empty()) large.assign(small, small + n);
      if (!large.empty()) {
        large.push_back(v);
        nums = large.data();
      } else {
        small[n] = v;
      }
      ++n;
    }
    i = j;
  }

  const size_t start = out.size();
  auto keep = [&](int64_t v) {
    if (out.size() != start) out.push_back(';');
    appendNum(out, v);
  };
  for (size_t i = 0; i < n;) {
    const int64_t v = nums[i];
    if (v == 0) {
      // Reset everything but the background.
      for (int64_t k : {39, 22, 23, 24, 59}) keep(k);
      ++i;
    } else if (v == 7 || v == 27 || (v >= 40 && v <= 47) || v == 49 || (v >= 100 && v <= 107)) {
      ++i;
    } else if (v == 48) {
      if (i + 1 < n && nums[i + 1] == 2) {
        i += 5;
      } else if (i + 1 < n && nums[i + 1] == 5) {
        i += 3;
      } else {
        i += 2;
      }
    } else if (v == 38 || v == 58) {
      keep(v);
      if (i + 1 >= n) break;
      const int64_t mode = nums[i + 1];
      keep(mode);
      if (mode == 2) {
        if (i + 4 < n) {
          for (size_t k = i + 2; k <= i + 4; ++k) keep(nums[k]);
        }
        i += 5;
      } else if (mode == 5) {
        if (i + 2 < n) keep(nums[i + 2]);
        i += 3;
      } else {
        i += 2;
      }
    } else {
      keep(v);
      ++i;
    }
  }
  return out.size() != start;
}

}  // namespace

std::string filterSGRParams(std::string_view params) {
  std::string out;
  filterInto(params, out);
  return out;
}

std::string stripBackgroundSGR(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  size_t i = 0;
  while (i < text.size()) {
    const size_t esc = text.find('\x1b', i);
    if (esc == std::string_view::npos) break;
    out.append(text.substr(i, esc - i));
    size_t j = esc + 1;
    if (j < text.size() && text[j] == '[') {
      size_t k = j + 1;
      while (k < text.size() && isSGRParamChar(text[k])) ++k;
      if (k < text.size() && text[k] == 'm') {
        std::string_view params = text.substr(j + 1, k - j - 1);
        if (params == "0") {
          out += "\x1b[39;22;23;24;59m";  // the usual reset, without parsing it
        } else if (!params.empty()) {
          const size_t mark = out.size();
          out += "\x1b[";
          if (filterInto(params, out)) {
            out.push_back('m');
          } else {
            out.resize(mark);
          }
        }
        i = k + 1;
        continue;
      }
    }
    // Not an SGR escape: keep the ESC and look again after it.
    out.push_back('\x1b');
    i = esc + 1;
  }
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

}  // namespace vfs
