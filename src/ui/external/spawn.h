#pragma once
// Starting a program beside the interface (the desktop opener, the picture
// layer): never through a shell, found on PATH by the same safe rule as every
// tool, its output thrown away so it can never write over the screen.
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/file.h"

namespace ui {

struct SpawnOptions {
  bool stdinPipe = false;   // else standard input is /dev/null
  bool newSession = false;  // leaves the terminal's session: lives on after us
  std::string dir;          // working directory; empty keeps ours
};

struct Spawned {
  pid_t pid = -1;
  core::UniqueFd stdinFd;  // the write end, with stdinPipe
};

// argv[0] without a slash is looked up on PATH. Errors:
// exec: "name": executable file not found in $PATH / fork/exec <path>: <cause>.
core::Result<Spawned> SpawnBeside(const std::vector<std::string>& argv, const SpawnOptions& opt = {});

// Reaps the process on a thread of its own, so that a program we never wait
// for does not linger as a zombie.
void ReapInBackground(pid_t pid);

// Writes as much of data as a non-blocking pipe takes now (0 when it is
// full); a reader that has gone away is an error (EPIPE), never a signal
// that ends us.
core::Result<size_t> WriteSomeToPipe(int fd, std::string_view data);

// Kills the process and waits for it.
void KillAndWait(pid_t pid);

}  // namespace ui
