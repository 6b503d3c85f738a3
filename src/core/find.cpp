/*
 * Fills the line part of a content-search hit, and moves hits through FindResults' bounded queue,
 * counting each hit the queue accepts.
 */
#include "core/find.h"

namespace core {

void FillLine(FindHit& hit, std::string_view text, const LineMatch& m) {
  hit.Line = m.Line;
  std::string_view line = text.substr(m.Begin, m.End - m.Begin);
  // A carriage return before the line feed is dropped, so CRLF text shows like LF text.
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.size() > kFindLineBytes) {
    // Cut before a UTF-8 continuation byte, so the rest still decodes.
    size_t n = kFindLineBytes;
    while (n > 0 && (static_cast<unsigned char>(line[n]) & 0xC0) == 0x80) n--;
    // Example: if the byte at 1024 continues a character that starts at 1023, n backs up to 1023
    // and that whole character is left out.
    line = line.substr(0, n);
  }
  hit.Text.assign(line);
}

bool FindResults::Push(FindHit hit) {
  if (!hits_.Push(std::move(hit))) return false;
  // Counted only once accepted, so Found never includes hits dropped after Close.
  found_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

std::vector<FindHit> FindResults::Drain(size_t max) {
  std::vector<FindHit> out;
  while (out.size() < max) {
    auto h = hits_.TryPop();
    if (!h) break;
    out.push_back(std::move(*h));
  }
  return out;
}

}  // namespace core
