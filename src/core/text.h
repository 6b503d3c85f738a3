#pragma once
// UTF-8 and text helpers shared by every layer.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// Length of the UTF-8 sequence introduced by lead byte c (1 for invalid leads).
size_t Utf8SeqLen(unsigned char c);
// Decodes one code point at the start of s; returns the bytes consumed (at
// least 1 when s is not empty). Invalid or truncated input yields U+FFFD and 1.
size_t DecodeRune(std::string_view s, char32_t* out);
std::string EncodeRune(char32_t cp);
void AppendRune(std::string& out, char32_t cp);
std::u32string DecodeUtf8(std::string_view s);
bool ValidUtf8(std::string_view s);
// Invalid bytes replaced by U+FFFD.
std::string ToValidUtf8(std::string_view s);
// Number of code points (an invalid byte counts as one).
size_t Utf8Length(std::string_view s);
// The first n code points of s.
std::string_view Utf8Prefix(std::string_view s, size_t n);
bool IsPrintableRune(char32_t cp);
// One line of plain text for a log file or standard error: line breaks, other
// control characters (C0, DEL, C1, U+2028/9) and bytes that are not UTF-8
// become escapes (\n, \r, \t, \x1b, \xff, \u0085).
std::string EscapeControls(std::string_view s);

std::string AsciiLower(std::string_view s);
std::string AsciiUpper(std::string_view s);
// Unicode simple lower-casing ("ÄБC" -> "äбc").
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
// Unicode case folding, for comparisons without regard to case.
std::string CaseFold(std::string_view s);
bool EqualFold(std::string_view a, std::string_view b);

// Unicode white space trimmed at both ends.
std::string_view TrimSpace(std::string_view s);
bool IsSpaceRune(char32_t cp);
std::vector<std::string> Split(std::string_view s, std::string_view sep);
std::vector<std::string> Fields(std::string_view s);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
bool Contains(std::string_view s, std::string_view sub);
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

}  // namespace core
