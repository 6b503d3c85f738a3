// Lists one directory the way a pane does and prints the process's peak
// memory, to weigh a change against a real large directory:
//   list_peak DIR [SORT]
#include <cstdio>
#include <fstream>
#include <string>

#include "common/args.h"
#include "fs/scan.h"

int main(int argc, char** argv) {
  std::string dir, sort = "name";
  benchargs::parse(argc, argv, "Lists DIR once and prints the process's peak memory.", {},
                   {{"DIR", "the directory to list", true, benchargs::text(dir)},
                    {"SORT", "name, size, modified or extension (name)", false, benchargs::text(sort)}});
  auto l = vfs::ListDirCompact(dir, false, true, sort, false);
  if (!l) {
    std::fprintf(stderr, "%s\n", l.error().Message().c_str());
    return 1;
  }
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM", 0) == 0 || line.rfind("VmRSS", 0) == 0) std::printf("%s\n", line.c_str());
  std::printf("entries %zu first %s\n", l->size(), l->size() > 1 ? std::string(l->Name(1)).c_str() : "");
  return 0;
}
