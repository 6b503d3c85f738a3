// Start-up cost of the highlighter: with --highlight the process loads the
// module (and Qt with it) and highlights one line before it exits.
#include <cstring>

#include "common/args.h"
#include "core/log.h"
#include "fs/preview_highlight.h"

int main(int argc, char** argv) {
  bool highlight = false;
  benchargs::parse(argc, argv, "Starts and ends; with --highlight, colours one line first.",
                   {{"--highlight", "", "load the highlighter and colour a line", benchargs::flag(highlight)}}, {});
  core::LogDiscard();
  if (highlight) {
    return vfs::highlightText("a.cpp", "int x;\n", "nord").empty() ? 1 : 0;
  }
  return 0;
}
