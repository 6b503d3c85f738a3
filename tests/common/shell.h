#pragma once
// Running a shell command from a test and reading what it prints.
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace testutil {

// Standard output of `cmd` run by /bin/sh; its exit status goes to *status
// (-1 when it did not exit normally or could not start).
inline std::string Shell(const std::string& cmd, int* status = nullptr) {
  if (status) *status = -1;
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

}  // namespace testutil
