/* The boundary between duet and its syntax-highlighting module.
 *
 * The module (duet-highlight.so) wraps KSyntaxHighlighting and Qt. It is opened
 * with dlopen on first use so that start-up never pays for loading Qt, and this
 * header is all the rest of the program sees of it: plain C, no Qt types.
 * Calls are not thread-safe; the caller serialises them. */
#ifndef DUET_HIGHLIGHT_H
#define DUET_HIGHLIGHT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DUET_HL_ABI_VERSION 2

/* Receives one finished log line, tag included ("[EVENT] ..."). */
typedef void (*duet_hl_log_fn)(const char* line);

/* Asked between lines; nonzero stops the highlighting (DUET_HL_CANCELLED). */
typedef int (*duet_hl_stop_fn)(void* arg);

/* Results of duet_hl_highlight. */
enum {
  DUET_HL_OK = 0,        /* *out holds the highlighted text */
  DUET_HL_NO_LEXER = 1,  /* no lexer fits: the caller keeps its text */
  DUET_HL_CANCELLED = 2, /* `stop` asked to stop: nothing was produced */
  DUET_HL_FAILED = -1    /* the module failed: the caller keeps its text */
};

/* The ABI this module was built for; the loader refuses any other. */
int duet_hl_abi_version(void);

/* Routes Qt's messages to `log`, builds the syntax repository and adds the
 * directories in `search_dirs` (each one holding a "themes" folder) to it.
 * Returns 0 on success; on failure writes a reason to `err` (NUL-terminated,
 * at most err_len bytes) and returns -1. */
int duet_hl_init(const char* const* search_dirs, size_t n_dirs, duet_hl_log_fn log, char* err,
                 size_t err_len);

/* Highlights `text` (UTF-8, `len` bytes) for a file at `path` in the style named
 * `style` ("nord", "catppuccin-mocha", ...; unknown names use the fallback style).
 * The lexer is chosen by the file name, then by the content (all of `text`).
 * With `max_lines` above 0 only the first `max_lines` lines are highlighted and
 * returned (without the line feed after the last one). `stop` (may be NULL) is
 * asked between lines with `stop_arg`. The result uses 24-bit foreground
 * colours, bold, italic and underline and never a background.
 * On DUET_HL_OK, *out is malloc'ed (free it with duet_hl_free) and *out_len set. */
int duet_hl_highlight(const char* path, const char* text, size_t len, const char* style, size_t max_lines,
                      duet_hl_stop_fn stop, void* stop_arg, char** out, size_t* out_len);

void duet_hl_free(char* p);

#ifdef __cplusplus
}
#endif

#endif
