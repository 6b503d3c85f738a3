// SSH connection, SFTP operations and remote commands against a real sshd.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <thread>

#include "core/format.h"
#include "remote/client.h"
#include "remote/client_impl.h"
#include "remote/sftp.h"
#include "find_run.h"
#include "ssh_test.h"

namespace remote {
namespace {

using testenv::ReadAll;
using testenv::Shell;
using testenv::ScopedHome;
using testenv::SshServer;
using testenv::WriteAll;

// Through SFTP, ReadDir lists work_ without "." and "..". Lstat reports the link itself while Stat
// follows it to sub. A missing path gives a not-exist error to both Stat and ReadFile.
TEST_F(SshTest, ConnectWithKeyListsAndReads) {
  auto& c = connect();
  WriteAll(local("a.txt"), "hello");
  ASSERT_EQ(0, mkdir(local("sub").c_str(), 0755));
  ASSERT_EQ(0, symlink("sub", local("link").c_str()));
  auto list = c.ReadDir(work_);
  ASSERT_TRUE(list) << list.error().Message();
  std::map<std::string, FileInfo> byName;
  for (auto& f : *list) byName[f.Name] = f;
  EXPECT_EQ(3u, byName.size());  // no "." or ".."
  EXPECT_EQ(5, byName["a.txt"].Size);
  EXPECT_TRUE(byName["a.txt"].IsRegular());
  EXPECT_TRUE(byName["sub"].IsDir());
  EXPECT_TRUE(byName["link"].IsLink());
  EXPECT_GT(byName["a.txt"].ModTime.sec, 0);

  auto ls = c.Lstat(local("link"));
  ASSERT_TRUE(ls);
  EXPECT_TRUE(ls->IsLink());
  auto st = c.Stat(local("link"));
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->IsDir());

  auto f = c.ReadFile(local("a.txt"));
  ASSERT_TRUE(f) << f.error().Message();
  // ReadUpTo asks for at most 1000 bytes and returns what the file holds: the 5 bytes of "hello".
  auto text = (*f)->ReadUpTo(1000);
  ASSERT_TRUE(text);
  EXPECT_EQ("hello", *text);
  EXPECT_TRUE((*f)->Close());

  auto missing = c.Stat(local("nope"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(core::IsNotExist(missing.error())) << missing.error().Message();
  auto missingFile = c.ReadFile(local("nope"));
  ASSERT_FALSE(missingFile);
  EXPECT_TRUE(core::IsNotExist(missingFile.error()));
}


// The start of every connection error. Tests append the server's port and ": ".
std::string dialPrefix() { return "ssh dial 127.0.0.1:"; }

TEST_F(SshTest, HostKeyChecks) {
  std::string port = std::to_string(server_->Port());
  // The client's public key gives a well-formed host-key line that the server does not present.
  std::string other = ReadAll(server_->ClientKey() + ".pub");  // some other ed25519 key
  // A .pub line holds a type, a key and a comment. Cutting at the last space keeps the type and
  // the key.
  std::string otherLine = other.substr(0, other.rfind(' '));
  // Each case writes known_hosts and then connects, and an empty wantText means the connection
  // must succeed. An entry for port 1 does not cover the server's port. The @revoked line refuses
  // the key even though a plain matching entry follows it.
  struct Case {
    const char* name;
    std::string knownHosts;
    const char* wantText;  // empty: accepted
  } cases[] = {
      {"plain entry", server_->DefaultKnownHosts(), ""},
      {"unknown host", "", "is not in"},
      {"other port only", "[127.0.0.1]:1 " + server_->HostKeyLine() + "\n", "is not in"},
      {"changed key", "[127.0.0.1]:" + port + " " + otherLine + "\n", "host key mismatch"},
      {"revoked", "@revoked [127.0.0.1]:" + port + " " + server_->HostKeyLine() + "\n" +
                      server_->DefaultKnownHosts(), "revoked"},
      {"hashed entry", "", ""},
  };
  // The hashed form comes from ssh-keygen itself.
  server_->WriteKnownHosts(server_->DefaultKnownHosts());
  // ssh-keygen -H rewrites the default entries in hashed form, and the result is read back into
  // the last case.
  Shell("ssh-keygen -q -H -f '" + server_->Home() + "/.ssh/known_hosts' 2>&1");
  cases[5].knownHosts = ReadAll(server_->Home() + "/.ssh/known_hosts");
  // Hashed host names begin with "|1|". This check shows the file really was rewritten before the
  // case uses it.
  ASSERT_TRUE(cases[5].knownHosts.starts_with("|1|")) << cases[5].knownHosts;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->WriteKnownHosts(c.knownHosts);
    auto r = Connect(server_->Host());
    // *c.wantText is the terminating NUL only for an empty text, which selects the branch where
    // the connection must succeed.
    if (!*c.wantText) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_TRUE((*r)->Close());
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().Message().starts_with(dialPrefix() + port + ": ")) << r.error().Message();
      EXPECT_NE(std::string::npos, r.error().Message().find(c.wantText)) << r.error().Message();
    }
  }
}

TEST_F(SshTest, AuthenticationFailures) {
  SSHHost h = server_->Host();
  // A key the server does not know, no password: every method is refused.
  std::string stranger = work_ + "/stranger";
  Shell("ssh-keygen -q -t ed25519 -N '' -f '" + stranger + "'");
  // The stranger key is new to the server, and no password is set, so every method fails.
  h.IdentityFile = stranger;
  auto r = Connect(h);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with(dialPrefix())) << r.error().Message();
  EXPECT_NE(std::string::npos, r.error().Message().find("unable to authenticate")) << r.error().Message();

  // An unreadable identity and no password: the default keys are not tried.
  Shell("cp '" + server_->ClientKey() + "' '" + server_->Home() + "/.ssh/id_ed25519'");
  // The default key was put into the home's .ssh just before this step. This step shows that key
  // is not tried when the named identity cannot be read; the last step shows it is used when none
  // is named.
  h.IdentityFile = work_ + "/missing_key";
  r = Connect(h);
  ASSERT_FALSE(r);
  EXPECT_EQ("ssh auth: no authentication methods available for host \"test\"", r.error().Message());

  // A passphrase-protected key is skipped without asking.
  std::string locked = work_ + "/locked";
  Shell("ssh-keygen -q -t ed25519 -N secret -f '" + locked + "'");
  h.IdentityFile = locked;
  r = Connect(h);
  ASSERT_FALSE(r);
  EXPECT_NE(std::string::npos, r.error().Message().find("no authentication methods")) << r.error().Message();

  // Without identity file or password the default key files are used.
  h.IdentityFile.clear();
  r = Connect(h);
  ASSERT_TRUE(r) << r.error().Message();
  (void)(*r)->Close();
  // The default key is removed again at the end.
  Shell("rm -f '" + server_->Home() + "/.ssh/id_ed25519'");
}

TEST_F(SshTest, PasswordAndKeyboardInteractive) {
  std::string why;
  // A temporary system user with a password is needed. When one cannot be made, the test is
  // skipped and why holds the reason.
  auto user = testenv::TempUser::Create(server_->Home(), &why);
  if (!user) GTEST_SKIP() << why;
  SSHHost h = server_->Host();
  h.User = user->name;
  h.IdentityFile.clear();
  h.Password = user->password;
  auto r = Connect(h);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE((*r)->ReadDir(work_));
  (void)(*r)->Close();

  h.Password = "wrong";
  r = Connect(h);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with(dialPrefix())) << r.error().Message();

  // A server that offers keyboard-interactive only (through PAM).
  SshServer::Options pamOpt;
  pamOpt.usePam = true;
  pamOpt.extraConfig = "PasswordAuthentication no\nPubkeyAuthentication no\n";
  // A second server that offers only keyboard-interactive. ScopedHome points the home at it and
  // the port is switched to it, while the user and password stay the same.
  auto pam = SshServer::Start(pamOpt, &why);
  if (!pam) GTEST_SKIP() << "no PAM sshd: " << why;
  ScopedHome home(pam->Home());
  h.Port = std::to_string(pam->Port());
  h.Password = user->password;
  r = Connect(h);
  // On failure the server's log is printed as well.
  ASSERT_TRUE(r) << r.error().Message() << "\n" << ReadAll(pam->Dir() + "/sshd.log");
  (void)(*r)->Close();
}

TEST_F(SshTest, MkdirAll) {
  auto& c = connect();
  WriteAll(local("file"), "x");
  // An existing path counts as done even when it is a file, and the file is left unchanged.
  EXPECT_TRUE(c.MkdirAll(local("file")));  // an existing file counts as done
  EXPECT_EQ("x", ReadAll(local("file")));
  // Relative paths start at the session's start directory.
  std::string rel = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "/a/b/c";
  // rel starts with the test's name. The stat below finds the directory under work_ because work_
  // is that name inside the session's start directory.
  ASSERT_TRUE(c.MkdirAll(rel));
  struct stat st;
  ASSERT_EQ(0, stat(local("a/b/c").c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // A path under a regular file cannot be created.
  auto under = c.MkdirAll(local("file/sub"));
  EXPECT_FALSE(under);
}

TEST_F(SshTest, RemoveRecursiveAndSizes) {
  auto& c = connect();
  Shell("cd '" + work_ + "' && mkdir -p target/in tree/d1/d2 tree/e && echo abc > target/in/f && "
        "ln -s target dirlink && printf 1234567 > tree/d1/d2/f && printf 12 > tree/top && ln -s top tree/l");
  // A link to a directory: only the link goes.
  ASSERT_TRUE(c.RemoveRecursive(local("dirlink")));
  // The link is gone, while its target directory and file remain.
  EXPECT_NE(0, access(local("dirlink").c_str(), F_OK));
  EXPECT_EQ("abc\n", ReadAll(local("target/in/f")));

  auto size = c.DirectorySize(local("tree"));
  ASSERT_TRUE(size) << size.error().Message();
  // tree/d1/d2/f is 7 bytes and tree/top is 2, and link l counts the 3 bytes of its target text
  // "top", giving 12. Directories add nothing.
  EXPECT_EQ(7 + 2 + 3, *size);  // the link counts its own size ("top")
  auto one = c.DirectorySize(local("tree/top"));
  ASSERT_TRUE(one);
  EXPECT_EQ(2, *one);

  ASSERT_TRUE(c.RemoveRecursive(local("tree")));
  EXPECT_NE(0, access(local("tree").c_str(), F_OK));
  // A second removal finds nothing and reports not-exist.
  auto gone = c.RemoveRecursive(local("tree"));
  ASSERT_FALSE(gone);
  EXPECT_TRUE(core::IsNotExist(gone.error()));
}

TEST_F(SshTest, WalkOrderAndErrors) {
  auto& c = connect();
  Shell("cd '" + work_ + "' && mkdir -p w/sub && touch w/sub/f && ln -s sub w/lnk");
  std::vector<std::string> seen;
  // Only the root is expected first, so the rest is sorted before comparing. A directory is marked
  // with a trailing "/".
  ASSERT_TRUE(c.Walk(local("w"), [&](const std::string& p, const FileInfo* fi, const core::Error* err) {
    EXPECT_EQ(nullptr, err);
    seen.push_back(p.substr(work_.size()) + (fi->IsDir() ? "/" : ""));
    return core::Status{};
  }));
  std::sort(seen.begin() + 1, seen.end());
  EXPECT_EQ((std::vector<std::string>{"/w/", "/w/lnk", "/w/sub/", "/w/sub/f"}), seen);  // the link is not followed

  bool sawError = false;
  // A missing root reaches the callback once with an error and no FileInfo. Returning a failure
  // from the callback makes Walk fail.
  auto r = c.Walk(local("missing"), [&](const std::string&, const FileInfo* fi, const core::Error* err) {
    sawError = err && !fi && core::IsNotExist(*err);
    return err ? core::Status(core::Fail(*err)) : core::Status{};
  });
  EXPECT_TRUE(sawError);
  EXPECT_FALSE(r);
  // A failure returned by the callback ends the walk and comes back with its own message.
  auto stop = c.Walk(local("w"), [](const std::string&, const FileInfo*, const core::Error*) -> core::Status {
    return core::Fail("stop here");
  });
  ASSERT_FALSE(stop);
  EXPECT_EQ("stop here", stop.error().Message());
}

TEST_F(SshTest, FindOnTheHost) {
  auto& c = connect();
  // Past the first 64 KiB, so the rest is read after the binary check.
  std::string big(100000, 'x');
  for (size_t i = 79; i < big.size(); i += 80) big[i] = '\n';
  // bin.dat holds a NUL and so counts as binary. loop points to r itself, and a/l1 and b/l2 point
  // into each other's directory.
  Shell("cd '" + work_ + "' && mkdir -p r/src/deep r/.hid && printf 'int main\\nneedle here\\n' > r/src/main.cpp"
        " && printf 'needle' > r/.hid/x.cpp && printf 'needle\\000' > r/bin.dat && ln -s . r/loop"
        " && ln -s src r/lnk && printf 'leaf\\n' > r/src/deep/leaf.cpp"
        // Two links that lead into each other's directory.
        " && mkdir r/a r/b && ln -s ../b r/a/l1 && ln -s ../a r/b/l2");
  WriteAll(local("r/big.txt"), big + "\nthe needle at the end\n");
  FindOptions o;
  o.Root = local("r");
  struct Case {
    const char* what;
    FindOptions o;
    std::string names, content;
    std::vector<std::string> want;
    int64_t tooLarge = 0;
  };
  // Copies of the base options that differ in one field each: hidden entries left out, links
  // followed, and a 1000-byte content limit.
  FindOptions noHidden = o, follow = o, small = o;
  noHidden.Hidden = false;
  follow.FollowLinks = true;
  small.MaxContentBytes = 1000;
  // Name patterns are space-separated globs matched anywhere in the tree. Directories end in "/"
  // and content hits read path:line:text. With the 1000-byte limit, big.txt is skipped as too
  // large. Links are entries unless followed, in which case leaf.cpp is also found through lnk.
  const Case cases[] = {
      {"names", o, "*.cpp deep", "", {".hid/x.cpp", "src/deep/", "src/deep/leaf.cpp", "src/main.cpp"}},
      {"links are entries", o, "lnk loop l?", "", {"a/l1", "b/l2", "lnk", "loop"}},
      {"hidden left out", noHidden, "*.cpp", "", {"src/deep/leaf.cpp", "src/main.cpp"}},
      {"content", o, "", "needle", {".hid/x.cpp:1:needle", "big.txt:1252:the needle at the end", "src/main.cpp:2:needle here"}},
      {"size limit", small, "", "needle", {".hid/x.cpp:1:needle", "src/main.cpp:2:needle here"}, 1},
      {"links followed", follow, "leaf.cpp", "", {"lnk/deep/leaf.cpp", "src/deep/leaf.cpp"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto r = testenv::FindOn(c, k.o, k.names, k.content);
    ASSERT_TRUE(r.status) << r.status.error().Message();
    EXPECT_EQ(k.want, r.hits);
    // Binary and size skips are counted only for content searches, and bin.dat is the one binary
    // file in each.
    if (k.content.empty()) continue;
    EXPECT_EQ(1, r.Skipped(core::FindSkip::Binary));
    EXPECT_EQ(k.tooLarge, r.Skipped(core::FindSkip::TooLarge));
  }
  // Followed links that lead back into a directory already on the walk are skipped as loops; this
  // tree has three of them.
  EXPECT_EQ(3, testenv::FindOn(c, follow, "leaf.cpp").Skipped(core::FindSkip::Loop));

  // A missing root fails the search with not-exist.
  o.Root = local("missing");
  auto missing = testenv::FindOn(c, o, "*");
  ASSERT_FALSE(missing.status);
  EXPECT_TRUE(core::IsNotExist(missing.status.error()));
}

TEST_F(SshTest, ExecAndExecWithProgress) {
  auto& c = connect();
  std::string out;
  // Exec gathers stdout and stderr into one output.
  ASSERT_TRUE(c.Exec("echo out; echo err 1>&2", &out));
  EXPECT_NE(std::string::npos, out.find("out\n"));
  EXPECT_NE(std::string::npos, out.find("err\n"));
  out.clear();
  // A non-zero exit is an error that names the status, and the output produced before it is still
  // returned.
  auto failed = c.Exec("echo partial; exit 3", &out);
  ASSERT_FALSE(failed);
  EXPECT_EQ("process exited with status 3", failed.error().Message());
  EXPECT_EQ("partial\n", out);

  std::vector<std::string> lines;
  auto collect = [&](const std::string& l) { lines.push_back(l); };
  // Lines are split on "\n", and a "\r" just before it is dropped. The empty line stays, the last
  // unterminated line is still delivered, and stderr is not passed to the callback.
  ASSERT_TRUE(c.ExecWithProgress("printf 'a\\r\\nb\\n\\nlast'; echo noise 1>&2", collect));
  EXPECT_EQ((std::vector<std::string>{"a", "b", "", "last"}), lines);

  lines.clear();
  // A 70000-byte line is over the 64 KiB limit. The command fails after delivering the lines that
  // came before it.
  auto longLine = c.ExecWithProgress("echo first; head -c 70000 /dev/zero | tr '\\0' x; echo", collect);
  ASSERT_FALSE(longLine);
  EXPECT_NE(std::string::npos, longLine.error().Message().find("64 KiB"));
  EXPECT_EQ((std::vector<std::string>{"first"}), lines);

  auto exitErr = c.ExecWithProgress("echo x; exit 2", collect);
  ASSERT_FALSE(exitErr);
  EXPECT_EQ("process exited with status 2", exitErr.error().Message());
}

// Counts the entries of /proc/self/fd, which include "." and ".." and the descriptor used for the
// listing itself. Only the difference between two counts is used, so those extra entries cancel
// out.
int openFds() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (readdir(d)) n++;
  closedir(d);
  return n;
}

TEST_F(SshTest, ShellQuotedNamesReachTheServerIntact) {
  auto& c = connect();
  // The text is wrapped in single quotes, and each embedded quote is closed, escaped and reopened.
  EXPECT_EQ("'it'\\''s'", ShellQuote("it's"));
  // Quotes, a semicolon, variable and command substitution, a backslash and a glob. The cp and cat
  // succeed only if the server's shell sees each name as one literal word.
  std::string name = "a 'b'; $HOME `x` \\ \"q\" *";
  WriteAll(local(name), "payload");
  std::string out;
  ASSERT_TRUE(c.Exec("cp " + ShellQuote(local(name)) + " " + ShellQuote(local(name + ".copy")) + " && cat " +
                     ShellQuote(local(name + ".copy")), &out));
  EXPECT_EQ("payload", out);
}

TEST_F(SshTest, CloseTwiceThenNotConnected) {
  int fdsBefore = openFds();
  auto& c = connect();
  EXPECT_TRUE(c.Close());
  // A second Close succeeds as well.
  EXPECT_TRUE(c.Close());
  EXPECT_EQ(fdsBefore, openFds());  // the socket went with the connection
  // After Close every operation fails with "not connected" rather than reconnecting.
  auto list = c.ReadDir(work_);
  ASSERT_FALSE(list);
  EXPECT_EQ("not connected", list.error().Message());
  EXPECT_TRUE(core::IsNotConnected(list.error()));
  auto ex = c.Exec("true");
  ASSERT_FALSE(ex);
  EXPECT_EQ("not connected", ex.error().Message());
  EXPECT_FALSE(c.MkdirAll(local("x")));
  EXPECT_FALSE(c.CopyFileToRemote("/etc/hostname", local("x")));
  EXPECT_EQ("not connected", c.CopyFileFromRemote(local("x"), local("y")).error().Message());
}

TEST_F(SshTest, OperationsRunTogetherAndCloseRacesThem) {
  auto& c = connect();
  Shell("head -c 20000000 /dev/urandom > '" + local("big") + "'");
  std::atomic<int> stats{0};
  std::atomic<bool> stop{false};
  // Stats run in a loop on another thread during the download. The loop returns the first error,
  // or an empty Error once stop is set.
  auto lister = std::async(std::launch::async, [&] {
    while (!stop) {
      auto s = c.Stat(local("big"));
      if (!s) return s.error();
      stats++;
    }
    return core::Error();
  });
  ASSERT_TRUE(c.CopyFileFromRemote(local("big"), local("down")));
  stop = true;
  EXPECT_EQ("", lister.get().Message());
  EXPECT_GT(stats.load(), 0);
  EXPECT_EQ(ReadAll(local("big")), ReadAll(local("down")));

  // Close while a download and a command run: both end with an error, no crash.
  auto dl = std::async(std::launch::async, [&] { return c.CopyFileFromRemote(local("big"), local("down2")); });
  auto ex = std::async(std::launch::async, [&] { return c.Exec("sleep 5"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(c.Close());
  auto a = dl.get();
  auto b = ex.get();
  EXPECT_FALSE(b);
  if (!a) {
    EXPECT_FALSE(a.error().Message().empty());
  }
  EXPECT_EQ("not connected", c.Stat(local("big")).error().Message());
}

TEST_F(SshTest, ShortReadsAreCompleted) {
  auto& c = connect();
  Shell("head -c 3000000 /dev/urandom > '" + local("src") + "'");
  // Reads of 1 MiB are requested, more than one server reply holds, so the copy has to keep
  // reading after short answers.
  detail::SetReadChunkForTesting(1 << 20);  // more than the server answers at once
  auto r = c.CopyFileFromRemote(local("src"), local("dst"));
  // Set back to 0 before the assertion, so that a failure does not leave the setting in place for
  // later tests.
  detail::SetReadChunkForTesting(0);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(ReadAll(local("src")), ReadAll(local("dst")));
}


// --- transfers ---------------------------------------------------------------

mode_t modeOf(const std::string& p) {
  struct stat st;
  // 0 marks a missing path. stat follows links.
  return stat(p.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST_F(SshTest, SingleFileTransfers) {
  auto& c = connect();
  // With umask 022, new local directories are 0755 and files 0644, as the download checks expect.
  umask(022);
  Shell("head -c 3000000 /dev/urandom > '" + local("src") + "'; : > '" + local("empty") + "'");
  // Missing remote parents are made first.
  ASSERT_TRUE(c.CopyFileToRemote(local("src"), local("up/a/b/copy")));
  EXPECT_EQ(ReadAll(local("src")), ReadAll(local("up/a/b/copy")));
  // Over an existing file: new content, old permissions.
  WriteAll(local("existing"), std::string(5000000, 'x'));
  chmod(local("existing").c_str(), 0640);
  // The existing 5,000,000-byte file is longer than the 3,000,000-byte source, so any stale tail
  // bytes would show in the comparison.
  ASSERT_TRUE(c.CopyFileToRemote(local("src"), local("existing")));
  EXPECT_EQ(ReadAll(local("src")), ReadAll(local("existing")));
  EXPECT_EQ(0640u, modeOf(local("existing")) & 0777);
  // Download into missing local parents (0755), and an empty file.
  ASSERT_TRUE(c.DownloadFile(local("src"), local("down/x/y/file")));
  EXPECT_EQ(ReadAll(local("src")), ReadAll(local("down/x/y/file")));
  EXPECT_EQ(0755u, modeOf(local("down/x")) & 0777);
  EXPECT_EQ(0644u, modeOf(local("down/x/y/file")) & 0777);
  ASSERT_TRUE(c.CopyFileFromRemote(local("empty"), local("down/empty")));
  EXPECT_EQ("", ReadAll(local("down/empty")));
  EXPECT_TRUE(S_ISREG(modeOf(local("down/empty"))));

  // Each stage prefixes its own error: "open local: ", "open remote: ", and "mkdir remote: " when
  // a parent would have to be made under a regular file.
  auto noLocal = c.CopyFileToRemote(local("missing"), local("r"));
  ASSERT_FALSE(noLocal);
  EXPECT_TRUE(noLocal.error().Message().starts_with("open local: ")) << noLocal.error().Message();
  auto noRemote = c.CopyFileFromRemote(local("missing"), local("l"));
  ASSERT_FALSE(noRemote);
  EXPECT_TRUE(noRemote.error().Message().starts_with("open remote: ")) << noRemote.error().Message();
  EXPECT_TRUE(core::IsNotExist(noRemote.error()));
  WriteAll(local("plain"), "x");
  auto badParent = c.CopyFileToRemote(local("src"), local("plain/sub/f"));
  ASSERT_FALSE(badParent);
  EXPECT_TRUE(badParent.error().Message().starts_with("mkdir remote: ")) << badParent.error().Message();
}

TEST_F(SshTest, TreeUploadAndDownload) {
  auto& c = connect();
  Shell("cd '" + work_ + "' && mkdir -p src/sub src/empty && printf one > src/f1 && printf two > src/sub/f2 && "
        "ln -s f1 src/lnk");
  std::vector<std::pair<std::string, int>> calls;
  auto record = [&](const std::string& p, int n) { calls.emplace_back(p, n); };
  // record receives the destination path and the running file count.
  ASSERT_TRUE(c.CopyDirToRemoteProgress({}, local("src"), local("up"), record));
  // Files go over several at a time: the count rises by one a call, whichever
  // file finished. Destination paths; a link to a file arrives as a regular file.
  ASSERT_EQ(3u, calls.size());
  for (int i = 0; i < 3; i++) EXPECT_EQ(i + 1, calls[size_t(i)].second);
  // Pairs sort by path first, so the three destination paths are checked without depending on
  // completion order.
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ((std::vector<std::string>{local("up/f1"), local("up/lnk"), local("up/sub/f2")}),
            (std::vector<std::string>{calls[0].first, calls[1].first, calls[2].first}));
  EXPECT_EQ("one", ReadAll(local("up/lnk")));
  // lnk pointed to f1, so it arrives as a regular file holding "one".
  EXPECT_TRUE(S_ISREG(modeOf(local("up/lnk"))));
  EXPECT_TRUE(S_ISDIR(modeOf(local("up/empty"))));

  calls.clear();
  ASSERT_TRUE(c.CopyDirFromRemoteProgress({}, local("up"), local("down"), record));
  ASSERT_EQ(3u, calls.size());
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(local("down/f1"), calls[0].first);
  EXPECT_EQ("two", ReadAll(local("down/sub/f2")));
  EXPECT_TRUE(S_ISDIR(modeOf(local("down/empty"))));

  // A link to a directory or to nothing is left out and counted, as sftp put
  // -r does, in every direction; the rest of the tree goes over.
  Shell("ln -s sub '" + local("src/zdir") + "' && ln -s nowhere '" + local("src/dangling") + "'");
  // zdir and dangling are both skipped, giving two SkippedLinks and two skipped in all, while the
  // rest of the tree is still copied.
  auto up = c.CopyDirToRemoteProgress({}, local("src"), local("up2"), nullptr);
  ASSERT_TRUE(up) << up.error().Message();
  EXPECT_EQ(2, up->SkippedLinks);
  EXPECT_EQ(2, up->Skipped());
  EXPECT_EQ(local("src/dangling"), up->FirstSkipped);
  EXPECT_EQ("two", ReadAll(local("up2/sub/f2")));
  EXPECT_EQ(0u, modeOf(local("up2/zdir")));
  auto down = c.CopyDirFromRemoteProgress({}, local("src"), local("down2"), nullptr);
  ASSERT_TRUE(down) << down.error().Message();
  EXPECT_EQ(2, down->SkippedLinks);
  // Downloading the same source counts f1, lnk and sub/f2 as its 3 files.
  EXPECT_EQ(3, down->Files);
  // client_ is passed as both ends, so source and destination are the same connection.
  auto between = CopyDirBetweenRemotesProgress({}, client_, client_, local("src"), local("mid2"), nullptr);
  ASSERT_TRUE(between) << between.error().Message();
  EXPECT_EQ(2, between->SkippedLinks);

  // An empty tree: the destination directory and no callback.
  calls.clear();
  // An empty source makes only the destination directory and never calls record.
  ASSERT_TRUE(c.CopyDirToRemoteProgress({}, local("src/empty"), local("e1"), record));
  ASSERT_TRUE(c.CopyDirFromRemoteProgress({}, local("src/empty"), local("e2"), record));
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(S_ISDIR(modeOf(local("e1"))));
  EXPECT_TRUE(S_ISDIR(modeOf(local("e2"))));

  // A missing source.
  auto missing = c.CopyDirFromRemoteProgress({}, local("nope"), local("e3"), nullptr);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(core::IsNotExist(missing.error()));
}

// A cancel stops the files not begun yet, and those under way where they are,
// leaving none of them behind: the files there are whole and counted.
TEST_F(SshTest, TreeCancellationBetweenFiles) {
  auto& c = connect();
  constexpr int kFiles = 40;
  Shell("cd '" + work_ + "' && mkdir src && for i in $(seq " + std::to_string(kFiles) + "); do echo $i > src/f$i; done");
  using Op = std::function<core::Result<TransferResult>(const core::CancelToken&, const TransferProgressFunc&)>;
  std::pair<const char*, Op> ops[] = {
      {"upload", [&](auto& t, auto& cb) { return c.CopyDirToRemoteProgress(t, local("src"), local("up"), cb); }},
      {"download", [&](auto& t, auto& cb) { return c.CopyDirFromRemoteProgress(t, local("src"), local("down"), cb); }},
      {"between", [&](auto& t, auto& cb) {
         return CopyDirBetweenRemotesProgress(t, client_, client_, local("src"), local("mid"), cb);
       }},
  };
  for (auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    core::CancelSource src;
    int seen = 0;
    // The first callback already cancels, so seen counts only the files that were already under
    // way.
    auto r = op(src.Token(), [&](const std::string&, int) {
      seen++;
      src.Cancel();
    });
    ASSERT_FALSE(r);
    EXPECT_TRUE(core::IsCancelled(r.error())) << r.error().Message();
    EXPECT_GE(seen, 1);
    // Fewer than 20 of the 40 files reported shows that the cancel stopped the files not yet
    // begun.
    EXPECT_LT(seen, kFiles / 2);
    const std::string dir = local(std::string(name) == "upload" ? "up" : name == std::string("download") ? "down" : "mid");
    int copied = 0;
    // Counts which of f1 to f40 exist in the destination.
    for (int i = 1; i <= kFiles; i++) copied += access((dir + "/f" + std::to_string(i)).c_str(), F_OK) == 0;
    EXPECT_EQ(seen, copied);  // every file there was finished and counted
  }
}

TEST_F(SshTest, CopyBetweenRemotes) {
  auto& c = connect();
  // A second connection to the same server, used as the destination.
  auto second = Connect(server_->Host());
  ASSERT_TRUE(second);
  Shell("cd '" + work_ + "' && mkdir -p src/d && head -c 2000000 /dev/urandom > src/big && printf x > src/d/small");
  std::vector<std::string> paths;
  ASSERT_TRUE(CopyDirBetweenRemotesProgress({}, client_, *second, local("src"), local("dst/deep"),
                                            [&](const std::string& p, int) { paths.push_back(p); }));
  std::sort(paths.begin(), paths.end());
  // The callback receives source paths here, unlike the destination paths of an upload.
  EXPECT_EQ((std::vector<std::string>{local("src/big"), local("src/d/small")}), paths);  // source paths
  EXPECT_EQ(ReadAll(local("src/big")), ReadAll(local("dst/deep/big")));
  ASSERT_TRUE(CopyFileBetweenRemotes(client_, client_, local("src/big"), local("one/copy")));
  EXPECT_EQ(ReadAll(local("src/big")), ReadAll(local("one/copy")));

  auto missing = CopyFileBetweenRemotes(client_, *second, local("nope"), local("x"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Message().starts_with("open remote source " + local("nope") + ": "));
  // A null source client fails with a message that names the source side.
  EXPECT_EQ("source client not connected",
            CopyFileBetweenRemotes(nullptr, *second, "a", "b").error().Message());
  (void)(*second)->Close();
  // With second closed, the destination side fails. Once c is closed as well, the source side is
  // the one reported.
  EXPECT_EQ("destination client not connected",
            CopyFileBetweenRemotes(client_, *second, "a", "b").error().Message());
  (void)c.Close();
  EXPECT_EQ("source client not connected",
            CopyDirBetweenRemotesProgress({}, client_, *second, "a", "b", nullptr).error().Message());
}

std::string tempsIn(const std::string& dir) {
  // Lists files named ".duet-tmp-*" under dir, one path per line, and "" when there are none.
  return Shell("find '" + dir + "' -name '.duet-tmp-*'");
}

// A transfer that fails or is cancelled over an existing file leaves that
// file as it was and nothing beside it; one that succeeds replaces it and
// keeps its permission bits.
TEST_F(SshTest, ExistingTargetsSurviveAFailedTransfer) {
  auto& c = connect();
  Shell("head -c 3000000 /dev/urandom > '" + local("new") + "'");
  const std::string old = "old content, never to be lost";
  // Fails with Cancelled at the first byte report, so the transfer cannot complete.
  auto stopAtOnce = [](int64_t) -> core::Status { return core::Fail(core::Cancelled()); };
  struct Case {
    const char* name;
    std::function<core::Status(const std::string& target, const BytesFunc&)> run;
  } cases[] = {
      {"upload", [&](auto& t, auto& f) { return c.CopyFileToRemote(local("new"), t, f); }},
      {"download", [&](auto& t, auto& f) { return c.CopyFileFromRemote(local("new"), t, f); }},
      {"between", [&](auto& t, auto& f) { return CopyFileBetweenRemotes(client_, client_, local("new"), t, f); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string target = local(std::string("dir-") + k.name + "/target");
    Shell("mkdir -p '" + local(std::string("dir-") + k.name) + "'");
    WriteAll(target, old);
    chmod(target.c_str(), 0640);
    // The cancelled run leaves the 0640 target with its old content and no temporary beside it.
    auto st = k.run(target, stopAtOnce);
    ASSERT_FALSE(st);
    EXPECT_TRUE(core::IsCancelled(st.error())) << st.error().Message();
    EXPECT_EQ(old, ReadAll(target));
    EXPECT_EQ("", tempsIn(local(std::string("dir-") + k.name)));
    // An empty callback lets the run complete: the new data replaces the file and its 0640 mode
    // stays.
    ASSERT_TRUE(k.run(target, {}));
    EXPECT_EQ(ReadAll(local("new")), ReadAll(target));
    EXPECT_EQ(0640u, modeOf(target) & 0777);
    EXPECT_EQ("", tempsIn(local(std::string("dir-") + k.name)));
  }
  // A directory where the file would go is refused before anything is sent.
  Shell("mkdir -p '" + local("taken/target/inner") + "'");
  auto onDir = c.CopyFileToRemote(local("new"), local("taken/target"));
  ASSERT_FALSE(onDir);
  // A directory at the target path is refused with an "is a directory" error, and its contents
  // stay.
  EXPECT_EQ("create remote: open " + local("taken/target") + ": is a directory", onDir.error().Message());
  auto downOnDir = c.CopyFileFromRemote(local("new"), local("taken/target"));
  ASSERT_FALSE(downOnDir);
  EXPECT_TRUE(S_ISDIR(modeOf(local("taken/target/inner"))));
}

// The server's own copy of a file goes beside its target first: a cp that
// fails half-way leaves the old file, and a directory at the target is left alone.
TEST_F(SshTest, ServerSideFileCopyKeepsTheOldFileOnFailure) {
  auto& c = connect();
  WriteAll(local("target"), "old");
  // /proc/self/mem can be opened but not read through, so the copy fails after it has begun
  // writing beside the target.
  auto failed = c.Exec(CopyCommand("/proc/self/mem", local("target"), false));  // opens, then cannot be read
  ASSERT_FALSE(failed);
  EXPECT_EQ("old", ReadAll(local("target")));
  EXPECT_EQ("", tempsIn(work_));
  WriteAll(local("new"), "new");
  Shell("mkdir '" + local("dir") + "'");
  // A directory at the target is refused, and nothing is put inside it.
  EXPECT_FALSE(c.Exec(CopyCommand(local("new"), local("dir"), false)));
  EXPECT_EQ("", Shell("ls -A '" + local("dir") + "'"));
  ASSERT_TRUE(c.Exec(CopyCommand(local("new"), local("target"), false)));
  EXPECT_EQ("new", ReadAll(local("target")));
  EXPECT_EQ("", tempsIn(work_));
}

// A tree cancelled over existing files: every file is either the old one or
// the whole new one, none is lost; directories it made and left empty go.
TEST_F(SshTest, CancelledTreesLoseNothingAndLeaveNoEmptyDirectories) {
  auto& c = connect();
  constexpr int kDirs = 12;
  // down and mid start as copies of src whose files are then overwritten with "old\n". up does not
  // exist yet.
  Shell("cd '" + work_ + "' && for i in $(seq " + std::to_string(kDirs) + "); do mkdir -p src/d$i && "
        "head -c 200000 /dev/urandom > src/d$i/f; done && cp -r src down && cp -r src mid && "
        "for i in $(seq " + std::to_string(kDirs) + "); do echo old > down/d$i/f; echo old > mid/d$i/f; done");
  using Op = std::function<core::Result<TransferResult>(const core::CancelToken&, const TransferProgressFunc&)>;
  std::pair<const char*, Op> ops[] = {
      {"download", [&](auto& t, auto& cb) { return c.CopyDirFromRemoteProgress(t, local("src"), local("down"), cb); }},
      {"between", [&](auto& t, auto& cb) {
         return CopyDirBetweenRemotesProgress(t, client_, client_, local("src"), local("mid"), cb);
       }},
      {"upload", [&](auto& t, auto& cb) { return c.CopyDirToRemoteProgress(t, local("src"), local("up"), cb); }},
  };
  for (auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    core::CancelSource cancel;
    // Each operation cancels from its first progress callback.
    auto r = op(cancel.Token(), [&](const std::string&, int) { cancel.Cancel(); });
    ASSERT_FALSE(r);
    EXPECT_TRUE(core::IsCancelled(r.error())) << r.error().Message();
    const std::string dir = local(name == std::string("upload") ? "up" : name == std::string("download") ? "down" : "mid");
    EXPECT_EQ("", tempsIn(dir));
    // Any directory the cancelled run made and left empty must be gone.
    EXPECT_EQ("", Shell("find '" + dir + "' -mindepth 1 -type d -empty"));
    for (int i = 1; i <= kDirs; i++) {
      const std::string f = dir + "/d" + std::to_string(i) + "/f";
      // Only the upload target started absent, so a missing file there means it was never begun.
      if (name == std::string("upload") && modeOf(f) == 0) continue;  // not begun
      std::string got = ReadAll(f);
      EXPECT_TRUE(got == "old\n" || got == ReadAll(local("src/d" + std::to_string(i) + "/f"))) << f;
    }
  }
}

// Without the posix-rename extension a file still replaces an existing one,
// through a rename aside of the old.
TEST(SshServerPlainRename, UploadReplacesThroughARenameAside) {
  std::string why;
  SshServer::Options o;
  // -P posix-rename makes the server refuse that request. Replacing the existing target then has
  // to move the old file aside first.
  o.sftpCommand = "/usr/lib/openssh/sftp-server -P posix-rename -d {work}";
  auto server = SshServer::Start(o, &why);
  if (!server) GTEST_SKIP() << "no sshd: " << why;
  ScopedHome home(server->Home());
  auto c = Connect(server->Host());
  ASSERT_TRUE(c) << c.error().Message();
  const std::string w = server->Work();
  WriteAll(w + "/src", "new");
  WriteAll(w + "/target", "old");
  chmod((w + "/target").c_str(), 0600);
  ASSERT_TRUE((*c)->CopyFileToRemote(w + "/src", w + "/target"));
  EXPECT_EQ("new", ReadAll(w + "/target"));
  // The old file's 0600 mode is kept, and no temporary remains.
  EXPECT_EQ(0600u, modeOf(w + "/target") & 0777);
  EXPECT_EQ("", tempsIn(w));
  EXPECT_TRUE((*c)->Close());
}

// Trees far deeper than a call stack would like go whole in every direction,
// and are counted and removed.
TEST_F(SshTest, DeepTreesWalkWithoutLimit) {
  auto& c = connect();
  std::string deep = "deep";
  for (int i = 0; i < 300; i++) deep += "/d";
  Shell("cd '" + work_ + "' && mkdir -p " + deep + " && printf abc > " + deep + "/f && printf x > deep/top");
  auto up = c.CopyDirToRemoteProgress({}, local("deep"), local("up"), nullptr);
  ASSERT_TRUE(up) << up.error().Message();
  // Two files: f at the bottom of the deep chain and top.
  EXPECT_EQ(2, up->Files);
  // deep.substr(4) drops "deep", leaving "/d/d/.../d" to append to the new root.
  EXPECT_EQ("abc", ReadAll(local("up" + deep.substr(4) + "/f")));
  auto down = c.CopyDirFromRemoteProgress({}, local("up"), local("down"), nullptr);
  ASSERT_TRUE(down) << down.error().Message();
  EXPECT_EQ(2, down->Files);
  EXPECT_EQ(0, down->Skipped());
  auto mid = CopyDirBetweenRemotesProgress({}, client_, client_, local("down"), local("mid"), nullptr);
  ASSERT_TRUE(mid) << mid.error().Message();
  EXPECT_EQ("abc", ReadAll(local("mid" + deep.substr(4) + "/f")));
  auto size = c.DirectorySize(local("mid"));
  ASSERT_TRUE(size);
  // 3 bytes of "abc" plus 1 byte of "x".
  EXPECT_EQ(4, *size);
  ASSERT_TRUE(c.RemoveRecursive(local("mid")));
  EXPECT_EQ(0u, modeOf(local("mid")));
}

// On one machine a tree is never copied into itself, even when asked directly.
TEST_F(SshTest, TreeBetweenRemotesRefusesItsOwnSubtree) {
  auto& c = connect();
  Shell("mkdir -p '" + local("rec/src/inner") + "' && printf x > '" + local("rec/src/f") + "'");
  // The target lies inside the source on the same server, so the copy is refused and nothing is
  // created.
  auto r = CopyDirBetweenRemotesProgress({}, client_, client_, local("rec/src"), local("rec/src/inner/src"), nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ("cannot copy or move a directory into itself: " + local("rec/src/inner"), r.error().Message());
  EXPECT_EQ(0u, modeOf(local("rec/src/inner/src")));
  // Both refusals name rec/src/inner.
  EXPECT_EQ("cannot copy or move a directory into itself: " + local("rec/src/inner"),
            CheckCopyTarget(c, c, local("rec/src"), local("rec/src/inner")).error().Message());
  // Copying f into rec/src would put it onto itself.
  EXPECT_EQ("source and target are the same: " + local("rec/src/f"),
            CheckCopyTarget(c, c, local("rec/src/f"), local("rec/src")).error().Message());
  // Copying inner up into rec is allowed.
  EXPECT_TRUE(CheckCopyTarget(c, c, local("rec/src/inner"), local("rec")));
}

// Each test has a server of its own: it is killed or frozen.
class SshServerDeath : public ::testing::Test {
 protected:
  // A new server for each test, since each test kills or freezes it. A missing sshd skips the
  // test, and ScopedHome points the home at this server's.
  void SetUp() override {
    std::string why;
    server_ = SshServer::Start({}, &why);
    if (!server_) GTEST_SKIP() << "no sshd: " << why;
    home_ = std::make_unique<ScopedHome>(server_->Home());
  }
  std::unique_ptr<SshServer> server_;
  std::unique_ptr<ScopedHome> home_;
};

// The connection breaks in the middle of an upload: the temporary on the
// server is named in the error, and the next connection removes it.
TEST_F(SshServerDeath, PartialUploadIsNamedThenRemovedByTheNextConnection) {
  auto c = Connect(server_->Host());
  ASSERT_TRUE(c) << c.error().Message();
  const std::string w = server_->Work();
  Shell("head -c 20000000 /dev/urandom > '" + w + "/big'");
  WriteAll(w + "/target", "old");
  bool killed = false;
  // The first byte report kills the sessions. killed limits that to once, and later reports return
  // success.
  auto st = (*c)->CopyFileToRemote(w + "/big", w + "/target", [&](int64_t) -> core::Status {
    if (!killed) server_->KillSessions();
    killed = true;
    return {};
  });
  ASSERT_FALSE(st);
  // tempsIn ends its output with a newline, which is dropped before the error is searched for the
  // name.
  const std::string left = tempsIn(w);
  ASSERT_NE("", left);
  EXPECT_NE(std::string::npos, st.error().Message().find("; left partial: " + left.substr(0, left.size() - 1)))
      << st.error().Message();
  // The target keeps its old content.
  EXPECT_EQ("old", ReadAll(w + "/target"));
  (void)(*c)->Close();
  // Connecting again removes the leftover temporary.
  auto again = Connect(server_->Host());
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ("", tempsIn(w));
  EXPECT_TRUE((*again)->Close());
}

TEST_F(SshServerDeath, TransferEndsWithAnError) {
  auto c = Connect(server_->Host());
  ASSERT_TRUE(c) << c.error().Message();
  std::string big = server_->Work() + "/big", down = server_->Work() + "/down";
  // A 4 GiB file made by truncate takes long enough to download that it is still running when the
  // server is killed.
  Shell("truncate -s 4G '" + big + "'");
  auto dl = std::async(std::launch::async, [&] { return (*c)->CopyFileFromRemote(big, down); });
  // The download goes to a temporary beside its target until it is complete.
  for (int i = 0; i < 2000 && tempsIn(server_->Work()).empty(); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop above waits up to 2000 × 10 ms, 20 s, for the temporary to appear, and this lets the
  // download run 200 ms more.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  server_->KillAll();
  // A generous guard so that a hang fails the test instead of blocking the run.
  ASSERT_EQ(std::future_status::ready, dl.wait_for(std::chrono::seconds(120)));
  auto r = dl.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("copy from remote: ")) << r.error().Message();
  // Neither the target nor a temporary remains.
  EXPECT_EQ(0u, modeOf(down));  // the cut-short download is removed
  EXPECT_EQ("", tempsIn(server_->Work()));
  // The connection is dead, so a later Stat fails too.
  auto after = (*c)->Stat(big);
  EXPECT_FALSE(after);
  EXPECT_TRUE((*c)->Close());
}

TEST_F(SshServerDeath, ServerThatStopsAnsweringIsGivenUp) {
  // Shorter watchdogs than in use, so the test does not wait a minute (the
  // reply time-out only once connected: a loaded machine may start slowly).
  SetKeepaliveIntervalForTesting(std::chrono::milliseconds(500));
  auto c = Connect(server_->Host());
  // The short keep-alive interval applies only around Connect and is then set back to 0.
  SetKeepaliveIntervalForTesting(std::chrono::milliseconds(0));
  ASSERT_TRUE(c) << c.error().Message();
  ASSERT_TRUE((*c)->Stat("/"));
  // A command that prints nothing while the server is frozen: the unanswered
  // keep-alive ends it.
  auto cmd = std::async(std::launch::async, [&] { return (*c)->ExecWithProgress("sleep 600", nullptr); });
  // 300 ms lets the command start before the server is frozen.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  server_->FreezeSessions(true);
  // The 2000 ms reply time-out applies to this one Stat and then goes back to 0.
  detail::SetReplyTimeoutForTesting(2000);
  auto st = (*c)->Stat("/");
  detail::SetReplyTimeoutForTesting(0);
  ASSERT_EQ(std::future_status::ready, cmd.wait_for(std::chrono::seconds(120)));
  auto r = cmd.get();
  // The server is unfrozen once the command has ended, before any assertion can return early.
  server_->FreezeSessions(false);
  ASSERT_FALSE(st);  // the SFTP watchdog or the keep-alive, whichever sees it first
  EXPECT_NE(std::string::npos, st.error().Message().find("server not responding")) << st.error().Message();
  ASSERT_FALSE(r);
  EXPECT_NE(std::string::npos, r.error().Message().find("not responding")) << r.error().Message();
  // ReadDir fails as well.
  EXPECT_FALSE((*c)->ReadDir("/"));  // the connection stays given up
  EXPECT_TRUE((*c)->Close());
}

}  // namespace
}  // namespace remote
