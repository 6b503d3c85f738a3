/*
 * Finds the highlighter shared library, loads it once per process and sends preview text through
 * it. highlighterModuleCandidates builds the ordered path list that Load tries. Load resolves four
 * entry points, checks the interface version, hands theme directories to the module's init and
 * keeps the first module that passes. Highlight calls into the module under the same mutex and
 * passes the cancel token through a callback that the module polls. highlightText and
 * highlightLines map the theme to a style and strip background colour escapes from the result.
 */
#include "fs/preview_highlight.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "core/format.h"
#include "core/log.h"
#include "core/path.h"
#include "core/text.h"
#include "fs/highlight/duet_highlight.h"
#include "fs/sgr.h"

namespace vfs {

namespace {

constexpr const char* kModuleName = "duet-highlight.so";

std::string exeDir() {
  char buf[4096];
  // readlink does not NUL-terminate, so the returned length bounds the view. On failure the result
  // is empty and the candidates beside the executable are skipped.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return core::path::Dir(std::string_view(buf, static_cast<size_t>(n)));
}

bool isDir(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Log callback handed to the module; a null line is logged as an empty one.
void moduleLog(const char* line) { core::LogLine(line ? line : ""); }

}  // namespace

std::vector<std::string> highlighterModuleCandidates() {
  std::vector<std::string> out;
  const std::string dir = exeDir();
  if (!dir.empty()) {
    out.push_back(core::path::Join(dir, kModuleName));
    out.push_back(core::path::Join(dir, "../lib/duet/modules", kModuleName));  // installed
  }
#if defined(DUET_HIGHLIGHT_MODULE) && defined(DUET_BUILD_DIR)
  // Only a program still in its build tree looks there: an installed one
  // must never pick up whatever a later build leaves behind.
  if (dir == DUET_BUILD_DIR || dir.starts_with(DUET_BUILD_DIR "/")) out.push_back(DUET_HIGHLIGHT_MODULE);
#endif
  return out;
}

core::Status HighlighterModule::Load(const std::vector<std::string>& candidates) {
  std::lock_guard lk(mu_);
  // Once a module is in place, later calls succeed without reopening anything.
  if (api_.highlight) return {};
  std::vector<std::string> reasons;
  for (const std::string& cand : candidates) {
    void* h = ::dlopen(cand.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      const char* e = ::dlerror();
      // dlerror can return null, so the candidate path stands in as the reason.
      reasons.push_back(e ? e : cand + ": cannot open");
      continue;
    }
    auto version = reinterpret_cast<int (*)()>(::dlsym(h, "duet_hl_abi_version"));
    auto init = reinterpret_cast<int (*)(const char* const*, size_t, duet_hl_log_fn, char*, size_t)>(
        ::dlsym(h, "duet_hl_init"));
    Api api;
    api.highlight = reinterpret_cast<decltype(api.highlight)>(::dlsym(h, "duet_hl_highlight"));
    api.release = reinterpret_cast<decltype(api.release)>(::dlsym(h, "duet_hl_free"));
    // A library that lacks any of the four symbols is not a highlighter, so it is closed and
    // skipped.
    if (!version || !init || !api.highlight || !api.release) {
      reasons.push_back(cand + ": not a highlighter module");
      ::dlclose(h);
      continue;
    }
    if (version() != DUET_HL_ABI_VERSION) {
      reasons.push_back(core::Format("%s: interface version %d, want %d", cand, version(), DUET_HL_ABI_VERSION));
      ::dlclose(h);
      continue;
    }
    // Our own theme files: beside the module in the build tree, under
    // share/duet when installed.
    const std::string modDir = core::path::Dir(cand);
    std::vector<std::string> dirs;
    // Only directories that hold a themes subdirectory are passed on; when none do, init receives
    // a count of 0.
    for (const std::string& d : {modDir, core::path::Join(modDir, "../share/duet"),
                                 core::path::Join(exeDir(), "../share/duet")}) {
      if (isDir(core::path::Join(d, "themes"))) dirs.push_back(d);
    }
    std::vector<const char*> cdirs;
    // These pointers borrow from dirs, which outlives the init call below.
    for (const auto& d : dirs) cdirs.push_back(d.c_str());
    // Zero-filled, so an init that fails without writing a message yields an empty reason.
    char err[512] = {0};
    if (init(cdirs.data(), cdirs.size(), moduleLog, err, sizeof err) != 0) {
      reasons.push_back(cand + ": " + err);
      // Qt may hold on to the module's message handler: never unload it.
      continue;
    }
    // api_ is set only after init succeeds, so Loaded() being true means the module is ready for
    // calls.
    api_ = api;
    path_ = cand;
    return {};
  }
  // Reasons can only be empty when no candidate was given at all.
  if (reasons.empty()) reasons.push_back("no place to look for " + std::string(kModuleName));
  return core::Fail(core::Join(reasons, "; "));
}

std::optional<std::string> HighlighterModule::Highlight(std::string_view path, std::string_view text,
                                                        std::string_view style, size_t maxLines,
                                                        const core::CancelToken& cancel) {
  // A superseded build gives way at once, also while waiting for its turn.
  if (cancel.Cancelled()) return std::nullopt;
  // The second cancel check covers the time spent waiting for the lock.
  std::lock_guard lk(mu_);
  if (!api_.highlight || cancel.Cancelled()) return std::nullopt;
  const std::string p(path), s(style);
  char* out = nullptr;
  size_t len = 0;
  // A captureless lambda converts to the plain function pointer the module expects; a return of 1
  // asks it to stop.
  auto stop = [](void* token) { return static_cast<const core::CancelToken*>(token)->Cancelled() ? 1 : 0; };
  void* token = const_cast<core::CancelToken*>(&cancel);
  if (api_.highlight(p.c_str(), text.data(), text.size(), s.c_str(), maxLines, stop, token, &out, &len) !=
          DUET_HL_OK ||
      !out) {
    return std::nullopt;
  }
  // The buffer belongs to the module, so it is copied and then returned through the module's own
  // free function.
  std::string result(out, len);
  api_.release(out);
  return result;
}

HighlighterModule& sharedHighlighter() {
  // The static initialiser runs once even when called from several threads. A failed load still
  // yields the object, with Loaded() false.
  static HighlighterModule* module = [] {
    auto* m = new HighlighterModule();  // never destroyed: Qt must not be torn down at exit
    auto st = m->Load(highlighterModuleCandidates());
    if (st) {
      core::Log("[INIT] Highlighter loaded from %s", m->Path());
    } else {
      core::Log("[ERROR] Highlighter unavailable, text previews are shown without colours: %s",
                st.error().Message());
    }
    return m;
  }();
  return *module;
}

std::string syntaxStyleName(std::string_view theme) {
  // For example, " Tokyo-Night " trims and lowers to "tokyo-night", which maps to
  // "tokyonight-night".
  const std::string t = core::ToLower(core::TrimSpace(theme));
  if (t == "nord" || t == "nord-frost") return "nord";
  if (t == "dracula") return "dracula";
  if (t == "gruvbox" || t == "gruvbox-dark") return "gruvbox";
  if (t == "rose-pine") return "rose-pine";
  if (t == "tokyo-night") return "tokyonight-night";
  if (t == "solarized-dark") return "solarized-dark";
  // Any unrecognised theme falls back to this style.
  return "catppuccin-mocha";
}

std::string highlightText(std::string_view path, std::string_view text, std::string_view themeName) {
  auto out = sharedHighlighter().Highlight(path, text, syntaxStyleName(themeName));
  // When there is no result, the raw text is shown uncoloured.
  if (!out) return std::string(text);
  return stripBackgroundSGR(*out);
}

std::optional<std::string> highlightLines(std::string_view path, std::string_view text, std::string_view themeName,
                                          size_t lines, const core::CancelToken& cancel) {
  auto out = sharedHighlighter().Highlight(path, text, syntaxStyleName(themeName), lines, cancel);
  if (!out) return std::nullopt;
  return stripBackgroundSGR(*out);
}

}  // namespace vfs
