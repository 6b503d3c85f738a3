#include "tui/tty.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <pty.h>
#include <string>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "tui/loop.h"

namespace tui {
namespace {

struct Pty {
  int master = -1, slave = -1;
  explicit Pty(int cols = 80, int rows = 24) {
    struct winsize ws {};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) master = slave = -1;
  }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  std::string readAll() {
    std::string s;
    char buf[4096];
    struct pollfd p {master, POLLIN, 0};
    while (poll(&p, 1, 200) > 0) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      s.append(buf, static_cast<size_t>(n));
    }
    return s;
  }
};

TEST(Tty, SizeFallsBackTo80x24) {
  Pty withSize(132, 43);
  auto t = Tty::Open({withSize.slave, withSize.slave});
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ((*t)->Size(), (WindowSizeMsg{132, 43}));
  Pty noSize(0, 0);
  auto u = Tty::Open({noSize.slave, noSize.slave});
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ((*u)->Size(), (WindowSizeMsg{80, 24}));
}

TEST(Tty, SuspendAndResumeSwitchModes) {
  Pty pty;
  struct termios before {};
  tcgetattr(pty.slave, &before);
  auto t = Tty::Open({pty.slave, pty.slave});
  ASSERT_TRUE(t.has_value());
  ASSERT_TRUE((*t)->Enter().has_value());
  std::string in = pty.readAll();
  EXPECT_NE(in.find("\x1b[?1049h\x1b[?25l\x1b[?2004h\x1b[?1002h\x1b[?1006h"), std::string::npos);
  (*t)->Suspend();
  struct termios now {};
  tcgetattr(pty.slave, &now);
  EXPECT_EQ(now.c_lflag, before.c_lflag);
  std::string out = pty.readAll();
  EXPECT_NE(out.find("\x1b[?1049l"), std::string::npos);
  EXPECT_NE(out.find("\x1b[?25h"), std::string::npos);
  // Mouse off while suspended stays off after resuming.
  (*t)->SetMouse(false);
  ASSERT_TRUE((*t)->Resume().has_value());
  std::string back = pty.readAll();
  EXPECT_NE(back.find("\x1b[?1049h"), std::string::npos);
  EXPECT_EQ(back.find("\x1b[?1002h"), std::string::npos);
  tcgetattr(pty.slave, &now);
  EXPECT_EQ(now.c_lflag & (ICANON | ECHO), 0u);
}

// A crash, or any signal whose default action ends the process, in the
// middle of the interface still gives the terminal back first.
// What a child wrote after "READY" restores the screen, the cursor and the
// mouse, and the terminal's modes are as they were before it started.
void ExpectRestoredAfterReady(Pty& pty, const struct termios& before) {
  std::string out = pty.readAll();
  size_t ready = out.find("READY");
  ASSERT_NE(ready, std::string::npos);
  EXPECT_NE(out.find("\x1b[?1049l", ready), std::string::npos);
  EXPECT_NE(out.find("\x1b[?25h", ready), std::string::npos);
  EXPECT_NE(out.find("\x1b[?1006l", ready), std::string::npos);
  struct termios after {};
  tcgetattr(pty.slave, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST(Tty, FatalSignalsRestoreTheTerminal) {
  const int sigs[] = {SIGABRT, SIGILL,  SIGSEGV, SIGBUS,  SIGFPE,  SIGQUIT,   SIGUSR1,  SIGUSR2,
                      SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPIPE, SIGTRAP, SIGSYS,
                      SIGRTMIN + 3};
  for (int sig : sigs) {
    Pty pty;
    struct termios before {};
    tcgetattr(pty.slave, &before);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto t = Tty::Open({pty.slave, pty.slave});
      if (!t || !(*t)->Enter()) _exit(2);
      (void)!write(pty.slave, "READY", 5);
      if (sig == SIGABRT) abort();
      raise(sig);  // (a real null store would be caught by the sanitizer first)
      _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The signal's own default action ends it (a sanitizer may report
    // faults its own way instead).
    if (sig != SIGSEGV && sig != SIGBUS && sig != SIGFPE)
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << " status " << status;
    else
      EXPECT_FALSE(WIFEXITED(status) && (WEXITSTATUS(status) == 2 || WEXITSTATUS(status) == 3)) << sig;
    SCOPED_TRACE(sig);
    ExpectRestoredAfterReady(pty, before);
  }
}

// Recurses until the stack runs out; the frames stay live, so no compiler
// turns it into a loop.
[[gnu::noinline]] int overflowStack(volatile char* below, long depth) {
  volatile char frame[1024];
  frame[0] = below ? static_cast<char>(below[0] + 1) : 0;
  if (depth == 0) return frame[0];  // never: the stack ends first
  return overflowStack(frame, depth - 1) + frame[1];
}

// A worker that overflows its stack: the restore runs on the thread's own
// signal stack, as there is no room left on the one it overflowed.
TEST(Tty, AStackOverflowInAWorkerRestoresTheTerminal) {
  Pty pty;
  struct termios before {};
  tcgetattr(pty.slave, &before);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto t = Tty::Open({pty.slave, pty.slave});
    if (!t || !(*t)->Enter()) _exit(2);
    (void)!write(pty.slave, "READY", 5);
    WorkerPool pool;
    pool.Submit([] { overflowStack(nullptr, LONG_MAX); });
    sleep(20);
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_FALSE(WIFEXITED(status) && (WEXITSTATUS(status) == 2 || WEXITSTATUS(status) == 3)) << status;
  ExpectRestoredAfterReady(pty, before);
}

// A signal the program ignores is left alone.
TEST(Tty, IgnoredSignalsStayIgnored) {
  Pty pty;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGPIPE, SIG_IGN);
    auto t = Tty::Open({pty.slave, pty.slave});
    if (!t || !(*t)->Enter()) _exit(2);
    raise(SIGPIPE);
    (*t)->Restore();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace tui
