#pragma once
// File helpers the file-operation tests share.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "core/file.h"
#include "core/path.h"

namespace fstest {

// A fresh directory <base>/<name>-XXXXXX; empty when it could not be made.
inline std::string MakeTempDir(const std::string& name, const std::string& base = "/tmp") {
  std::string tmpl = base + "/" + name + "-XXXXXX";
  char* p = mkdtemp(tmpl.data());
  return p ? std::string(p) : std::string();
}

// Writes a file, making its parents, and gives it `mode`.
inline void Write(const std::string& path, const std::string& data, mode_t mode = 0644) {
  ASSERT_TRUE(core::MkdirAll(core::path::Dir(path), 0755));
  std::ofstream(path, std::ios::binary) << data;
  chmod(path.c_str(), mode);
}

inline std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// True for anything at path, a dangling link included.
inline bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

inline mode_t Mode(const std::string& path) {
  struct stat st{};
  lstat(path.c_str(), &st);
  return st.st_mode;
}

// Runs fn in a child process as the unprivileged user "nobody" and returns
// what it printed; permission checks do not apply to root.
inline std::string RunAsNobody(const std::function<std::string()>& fn) {
  struct passwd* pw = getpwnam("nobody");
  if (!pw) return "SKIP";
  int fds[2];
  if (pipe(fds) != 0) return "SKIP";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string out = "SKIP";
    if (setgid(pw->pw_gid) == 0 && setuid(pw->pw_uid) == 0) out = fn();
    (void)!write(fds[1], out.data(), out.size());
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return out;
}

}  // namespace fstest
