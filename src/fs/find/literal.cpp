#include "fs/find/literal.h"

#include <immintrin.h>

#include <array>
#include <cstring>

namespace vfs::find {

namespace {

// How common a byte is in text and source code, 0 the rarest: enough to
// pick the needle's least likely bytes, no more.
constexpr std::array<unsigned char, 256> kRank = [] {
  std::array<unsigned char, 256> r{};
  for (int c = 0; c < 256; c++) {
    int v = 10;  // control bytes and bytes above ASCII
    if (c >= '!' && c <= '~') v = 60;
    if (c >= '0' && c <= '9') v = 110;
    if (c >= 'A' && c <= 'Z') v = 100;
    if (c >= 'a' && c <= 'z') v = 150;
    r[c] = static_cast<unsigned char>(v);
  }
  for (unsigned char c : std::string_view("etaoinsrlhdc")) r[c] = 220;
  for (unsigned char c : std::string_view(" \n\t_(),;.=\"/*{}")) r[c] = 200;
  r[' '] = 255;
  return r;
}();

bool verify(const char* at, const std::string& needle) { return std::memcmp(at, needle.data(), needle.size()) == 0; }

// The two passes below look at W starts at a time: where the needle's two
// rare bytes both sit (a bit in m), the whole needle is compared. pos is
// left at the first start not looked at.
#define DUET_PACKED_PAIR(W, LOAD, EQ, MASK, SET1)                                        \
  const size_t last = hay.size() - needle.size();                                        \
  const char* p = hay.data();                                                            \
  const auto b1 = SET1(needle[i1]), b2 = SET1(needle[i2]);                               \
  for (; pos + i2 + (W) <= hay.size() && pos <= last; pos += (W)) {                      \
    uint32_t m = static_cast<uint32_t>(MASK(EQ(LOAD(p + pos + i1), b1), EQ(LOAD(p + pos + i2), b2))); \
    while (m) {                                                                          \
      size_t at = pos + static_cast<size_t>(__builtin_ctz(m));                           \
      if (at <= last && verify(p + at, needle)) return at;                               \
      m &= m - 1;                                                                        \
    }                                                                                    \
  }                                                                                      \
  return std::string_view::npos;

#define DUET_LOAD256(q) _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q))
#define DUET_MASK256(a, b) _mm256_movemask_epi8(_mm256_and_si256(a, b))
#define DUET_LOAD128(q) _mm_loadu_si128(reinterpret_cast<const __m128i*>(q))
#define DUET_MASK128(a, b) _mm_movemask_epi8(_mm_and_si128(a, b))

[[gnu::target("avx2")]] size_t findAvx2(std::string_view hay, const std::string& needle, size_t i1, size_t i2,
                                         size_t& pos) {
  DUET_PACKED_PAIR(32, DUET_LOAD256, _mm256_cmpeq_epi8, DUET_MASK256, _mm256_set1_epi8)
}

size_t findSse2(std::string_view hay, const std::string& needle, size_t i1, size_t i2, size_t& pos) {
  DUET_PACKED_PAIR(16, DUET_LOAD128, _mm_cmpeq_epi8, DUET_MASK128, _mm_set1_epi8)
}

#undef DUET_PACKED_PAIR
#undef DUET_LOAD256
#undef DUET_MASK256
#undef DUET_LOAD128
#undef DUET_MASK128

bool hasAvx2() {
  static const bool yes = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return yes;
}

}  // namespace

LiteralSearcher::LiteralSearcher(std::string needle) : needle_(std::move(needle)) {
  if (needle_.size() < 2) return;
  auto rank = [&](size_t i) { return kRank[static_cast<unsigned char>(needle_[i])]; };
  size_t a = 0;
  for (size_t i = 1; i < needle_.size(); i++)
    if (rank(i) < rank(a)) a = i;
  size_t b = a == 0 ? 1 : 0;
  for (size_t i = 0; i < needle_.size(); i++)
    if (i != a && rank(i) < rank(b)) b = i;
  i1_ = std::min(a, b);
  i2_ = std::max(a, b);
}

size_t LiteralSearcher::Find(std::string_view hay) const {
  const size_t n = needle_.size();
  if (n == 0) return 0;
  if (hay.size() < n) return std::string_view::npos;
  if (n == 1) {
    const void* at = std::memchr(hay.data(), needle_[0], hay.size());
    return at ? static_cast<size_t>(static_cast<const char*>(at) - hay.data()) : std::string_view::npos;
  }
  size_t pos = 0;
  size_t at = hasAvx2() ? findAvx2(hay, needle_, i1_, i2_, pos) : findSse2(hay, needle_, i1_, i2_, pos);
  if (at != std::string_view::npos) return at;
  // The last few starts, too near the end for a whole vector.
  for (; pos + n <= hay.size(); pos++)
    if (hay[pos + i1_] == needle_[i1_] && verify(hay.data() + pos, needle_)) return pos;
  return std::string_view::npos;
}

}  // namespace vfs::find
