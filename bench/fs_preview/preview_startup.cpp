// Start-up cost of the highlighter: with --highlight the process loads the
// module (and Qt with it) and highlights one line before it exits.
#include <cstring>

#include "core/log.h"
#include "fs/preview_highlight.h"

int main(int argc, char** argv) {
  core::LogDiscard();
  if (argc > 1 && std::strcmp(argv[1], "--highlight") == 0) {
    return vfs::highlightText("a.cpp", "int x;\n", "nord").empty() ? 1 : 0;
  }
  return 0;
}
