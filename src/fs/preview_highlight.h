#pragma once
// Syntax highlighting of preview text through the highlighter module, which is
// loaded with dlopen on first use (off the interface thread, since previews
// are built in background tasks) so that start-up never pays for Qt.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.h"
#include "core/error.h"

namespace vfs {

// One loaded highlighter module. Calls into it are serialised.
class HighlighterModule {
 public:
  HighlighterModule() = default;
  HighlighterModule(const HighlighterModule&) = delete;
  HighlighterModule& operator=(const HighlighterModule&) = delete;

  // Opens the first candidate that loads and initialises it. The error names
  // every candidate tried and why it failed.
  core::Status Load(const std::vector<std::string>& candidates);
  bool Loaded() const { return api_.highlight != nullptr; }
  const std::string& Path() const { return path_; }

  // The highlighted text, or nothing when no lexer fits, highlighting failed
  // or cancel was set before it ended. maxLines above 0: only that many
  // lines from the top are highlighted and returned.
  std::optional<std::string> Highlight(std::string_view path, std::string_view text, std::string_view style,
                                       size_t maxLines = 0, const core::CancelToken& cancel = {});

 private:
  struct Api {
    int (*highlight)(const char*, const char*, size_t, const char*, size_t, int (*)(void*), void*, char**,
                     size_t*) = nullptr;
    void (*release)(char*) = nullptr;
  };
  std::mutex mu_;
  Api api_;
  std::string path_;
};

// Where the module may be: beside the executable, then the build tree.
std::vector<std::string> highlighterModuleCandidates();

// The process-wide module, loaded on the first call. Logs once whether it
// loaded; when it did not, Loaded() is false and text stays unhighlighted.
HighlighterModule& sharedHighlighter();

// The highlighter style for an application theme name.
std::string syntaxStyleName(std::string_view theme);

// text with 24-bit colour escapes for the file at path, in the style of the
// theme, without background colours; the text unchanged when no lexer fits or
// the highlighter is unavailable.
std::string highlightText(std::string_view path, std::string_view text, std::string_view themeName);

// highlightText of the first `lines` lines of text (all of them when 0) that
// stops once cancel is set; nothing when cancelled or when there is nothing
// to colour (no lexer, no highlighter).
std::optional<std::string> highlightLines(std::string_view path, std::string_view text, std::string_view themeName,
                                          size_t lines, const core::CancelToken& cancel);

}  // namespace vfs
