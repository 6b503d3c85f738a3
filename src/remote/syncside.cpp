/*
 * Presents a directory on an SSH host as one side of a synchronisation. It lists entries, hashes
 * files, copies them, makes links, removes entries and sets times, joining every relative name
 * under root_. Hashing takes one of two routes, chosen once per object by HostHashes. When the
 * host's xargs and sha256sum answer a probe correctly, a whole batch is hashed by one remote
 * command fed names on its standard input. Otherwise each file is read over SFTP and hashed
 * locally. Links and the case probe are written under hidden random names beside their target.
 */
#include "remote/syncside.h"

#include <memory>

#include "core/file.h"
#include "core/format.h"
#include "core/path.h"
#include "core/text.h"
#include "remote/client_impl.h"
#include "remote/crypto.h"

namespace remote {

using core::Fail;

namespace {

// The digest the probe expects back for /dev/null, whose content is empty.
constexpr std::string_view kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// A hash line is 64 digits, two characters and the name; a batch's answer
// is never longer than this, and more is not kept.
constexpr size_t kMaxHashOutput = 16 << 20;

// Checks only the first 64 characters, in lower case; the " *name" that follows is ignored.
bool isHex64(std::string_view s) {
  if (s.size() < 64) return false;
  for (char ch : s.substr(0, 64))
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
  return true;
}

// A link is classified as a link only when the listing does not already report it as a file or
// directory.
core::SyncType typeOf(const FileInfo& fi) {
  if (fi.IsRegular()) return core::SyncType::File;
  if (fi.IsDir()) return core::SyncType::Dir;
  if (fi.IsLink()) return core::SyncType::Link;
  return core::SyncType::Other;
}

// Runs a command with `input` as its standard input and collects at most
// kMaxHashOutput bytes of its standard output; stops when ctx is cancelled.
core::Result<std::string> run(SSHClient& c, const std::string& command, std::string_view input,
                              const core::CancelToken& ctx) {
  // Each call opens a new channel on the existing connection; without a connection it fails with
  // NotConnected.
  auto conn = c.impl().conn();
  if (!conn) return Fail(core::NotConnected());
  auto ch = conn->OpenChannel();
  if (!ch) return Fail(ch.error());
  if (auto st = (*ch)->RequestExec(command); !st) return Fail(st.error());
  std::string out, buf(16 * 1024, '\0');
  // Output is taken between pieces of input, so neither side waits for the other.
  auto drain = [&](int timeoutMs, bool* eof) -> core::Result<bool> {
    bool eof2 = false;
    auto n = (*ch)->Read(buf.data(), buf.size(), timeoutMs, false, eof);
    if (!n) return Fail(n.error());
    if (out.size() < kMaxHashOutput) out.append(buf.data(), std::min(*n, kMaxHashOutput - out.size()));
    auto m = (*ch)->Read(buf.data(), buf.size(), 0, true, &eof2);  // drained, not kept
    if (!m) return Fail(m.error());
    return *n != 0 || *m != 0;
  };
  // Cancellation is checked before each piece: 40 KiB of names go out as 16, 16 and 8 KiB.
  for (size_t off = 0; off < input.size(); off += 16 * 1024) {
    if (auto cc = ctx.Check(); !cc) return Fail(cc.error());
    auto piece = input.substr(off, 16 * 1024);
    if (auto st = (*ch)->Write(piece.data(), piece.size()); !st) return Fail(st.error());
    bool eof = false;
    if (auto d = drain(0, &eof); !d) return Fail(d.error());
  }
  // Without this, xargs would never see the end of its input and the command would not finish.
  if (auto st = (*ch)->SendEof(); !st) return Fail(st.error());
  while (true) {
    if (auto cc = ctx.Check(); !cc) return Fail(cc.error());
    bool eof = false;
    auto got = drain(50, &eof);
    if (!got) return Fail(got.error());
    // Stops only when a 50 ms drain got nothing and end of file was reported.
    if (!*got && eof) break;
  }
  auto status = (*ch)->ExitStatus();
  if (!status) return Fail(status.error());
  // A single unreadable file makes sha256sum, and so xargs, exit non-zero, which fails the whole
  // batch.
  if (*status != 0) return Fail(core::Errorf("%s: exit status %d", command, *status));
  return out;
}

// The host's hashing command: the names come NUL-separated on its input,
// so no name is ever part of a command line.
constexpr const char* kHashCommand = "xargs -0 sha256sum -b --";

// Fails with NotConnected when the client has no SFTP session.
core::Result<std::shared_ptr<detail::Sftp>> session(SSHClient& c) {
  auto s = c.impl().sftp();
  if (!s) return Fail(core::NotConnected());
  return s;
}

// A hidden fresh name beside path for writing something before it is renamed.
core::Result<std::string> tempBeside(const std::string& path) {
  // Each of the 8 random bytes picks one of 36 letters or digits; a failure to get random bytes is
  // passed on.
  auto rnd = crypto::RandomBytes(8);
  if (!rnd) return Fail(rnd.error());
  std::string name = ".duet-tmp-";
  for (unsigned char b : *rnd) name += "abcdefghijklmnopqrstuvwxyz0123456789"[b % 36];
  return core::path::Join(core::path::Dir(path), name);
}

// Byte counts of one transfer (so far, from its start) as increments, and a
// cancel that stops it.
BytesFunc increments(const core::CancelToken& ctx, const core::SyncBytesFunc& onBytes) {
  // Turns running totals into increments: totals 100, 100, 250 report 100, nothing, 150, and a
  // total that goes backwards reports nothing. ctx and onBytes are captured by reference, so the
  // function must not outlive the call that made it.
  return [&ctx, &onBytes, seen = int64_t(0)](int64_t so) mutable -> core::Status {
    if (onBytes && so > seen) onBytes(so - seen);
    seen = std::max(seen, so);
    return ctx.Check();
  };
}

}  // namespace

std::string RemoteSide::Root() const { return c_->Host().DisplayName() + ":" + root_; }

// An empty rel names the root itself.
std::string RemoteSide::path(const std::string& rel) const {
  return rel.empty() ? root_ : core::path::Join(root_, rel);
}

// Only files carry a size. A link's target is read with a separate SFTP call, and one failed
// readlink fails the whole listing.
core::Result<std::vector<core::SyncEntry>> RemoteSide::List(const std::string& rel, int* rejected) {
  const std::string dir = path(rel);
  auto list = c_->ReadDir(dir, rejected);
  if (!list) return Fail(list.error());
  auto s = session(*c_);
  if (!s) return Fail(s.error());
  std::vector<core::SyncEntry> out;
  out.reserve(list->size());
  for (auto& fi : *list) {
    core::SyncEntry e{.Name = std::move(fi.Name), .Type = typeOf(fi), .ModTime = fi.ModTime, .Mode = fi.Perm()};
    if (e.Type == core::SyncType::File) e.Size = fi.Size;
    if (e.Type == core::SyncType::Link) {
      auto t = (*s)->ReadLink(core::path::Join(dir, e.Name));
      if (!t) return Fail(t.error());
      e.LinkTarget = std::move(*t);
    }
    out.push_back(std::move(e));
  }
  return out;
}

bool RemoteSide::HostHashes() const {
  // call_once runs the probe once per object, even with concurrent callers. Any failure, whether
  // no command execution, missing tools or an unexpected answer, selects SFTP hashing. The
  // explicit length 10 keeps the terminating NUL that xargs -0 needs.
  std::call_once(probed_, [this] {
    auto out = run(*c_, kHashCommand, std::string_view("/dev/null\0", 10), {});
    hostHashes_ = out && out->starts_with(kEmptySha256);
  });
  return hostHashes_;
}

std::string RemoteSide::HashMethod() const { return HostHashes() ? "sha256sum on the host" : "SHA-256 over SFTP"; }

core::Result<std::vector<std::string>> RemoteSide::hashOnHost(const std::vector<std::string>& paths,
                                                             const core::CancelToken& ctx) {
  // Every name is followed by a NUL, including the last.
  std::string names;
  for (const auto& p : paths) {
    names += p;
    names.push_back('\0');
  }
  auto out = run(*c_, kHashCommand, names, ctx);
  // Errors are named after the first path of the batch.
  if (!out) return Fail(core::Wrap(out.error(), "hash " + paths.front()));
  // One line per file, in order; a name holding a newline or a backslash is
  // written escaped, its line starting with a backslash.
  std::vector<std::string> digests;
  for (std::string_view v : core::Split(*out, "\n")) {
    if (v.empty()) continue;
    if (v.starts_with('\\')) v.remove_prefix(1);
    if (!isHex64(v)) return Fail(core::Errorf("hash %s: unexpected answer from sha256sum", paths.front()));
    digests.emplace_back(v.substr(0, 64));
  }
  // The digests are taken to be in input order, so only their count can be checked.
  if (digests.size() != paths.size()) return Fail(core::Errorf("hash %s: unexpected answer from sha256sum", paths.front()));
  return digests;
}

core::Result<std::string> RemoteSide::hashOverSftp(const std::string& p, const core::CancelToken& ctx,
                                                   const core::SyncBytesFunc& onBytes) {
  // The file is read in 256 KiB chunks, and progress is reported once per chunk. An error from
  // Close is ignored.
  auto f = c_->ReadFile(p);
  if (!f) return Fail(f.error());
  crypto::Sha256 h;
  std::string buf(256 * 1024, '\0');
  while (true) {
    if (auto cc = ctx.Check(); !cc) return Fail(cc.error());
    auto n = (*f)->Read(buf.data(), buf.size());
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    h.Update(buf.data(), *n);
    if (onBytes) onBytes(static_cast<int64_t>(*n));
  }
  (void)(*f)->Close();
  return h.Hex();
}

core::Result<std::string> RemoteSide::Digest(const std::string& rel, const core::CancelToken& ctx,
                                             const core::SyncBytesFunc& onBytes) {
  // front() exists because DigestMany returns one digest per name and fails otherwise.
  auto d = DigestMany({rel}, ctx, onBytes);
  if (!d) return Fail(d.error());
  return std::move(d->front());
}

core::Result<std::vector<std::string>> RemoteSide::DigestMany(const std::vector<std::string>& rels,
                                                              const core::CancelToken& ctx,
                                                              const core::SyncBytesFunc& onBytes) {
  std::vector<std::string> out;
  // An empty batch returns at once, without probing the host.
  if (rels.empty()) return out;
  // The per-file fallback stops at the first file that fails.
  if (!HostHashes()) {
    for (const auto& rel : rels) {
      auto d = hashOverSftp(path(rel), ctx, onBytes);
      if (!d) return Fail(d.error());
      out.push_back(std::move(*d));
    }
    return out;
  }
  std::vector<std::string> paths;
  for (const auto& rel : rels) paths.push_back(path(rel));
  // The host reads the bytes; progress goes by files.
  return hashOnHost(paths, ctx);
}

core::Result<std::string> RemoteSide::DigestLocal(const std::string& localPath, const core::CancelToken& ctx,
                                                  const core::SyncBytesFunc& onBytes) {
  // Hashes a local file with the same algorithm, so local and remote digests compare directly.
  crypto::Sha256 h;
  auto st = core::ReadChunks(localPath, ctx, [&](std::string_view piece) {
    h.Update(piece.data(), piece.size());
    if (onBytes) onBytes(static_cast<int64_t>(piece.size()));
  });
  if (!st) return Fail(st.error());
  return h.Hex();
}

// Creates a fresh probe file in the root, then upper-cases the letters of its base name and checks
// with lstat whether that other spelling exists; ".duet-tmp-ab12…" becomes ".DUET-TMP-AB12…". Any
// lstat failure counts as case-sensitive. The probe is removed either way, and errors from closing
// or removing it are ignored.
core::Result<bool> RemoteSide::CaseInsensitive() {
  auto s = session(*c_);
  if (!s) return Fail(s.error());
  auto probe = tempBeside(core::path::Join(root_, "x"));
  if (!probe) return Fail(probe.error());
  auto h = (*s)->Open(*probe, detail::kOpenWrite | detail::kOpenCreate | detail::kOpenExcl);
  if (!h) return Fail(h.error());
  (void)(*s)->CloseHandle(*h);
  std::string swapped = *probe;
  // Only the base name is changed, so directory components keep their exact case.
  for (size_t i = swapped.size() - core::path::Base(swapped).size(); i < swapped.size(); i++)
    if (swapped[i] >= 'a' && swapped[i] <= 'z') swapped[i] = static_cast<char>(swapped[i] - 'a' + 'A');
  const bool folded = static_cast<bool>((*s)->Lstat(swapped));
  (void)(*s)->Remove(*probe);
  return folded;
}

core::Status RemoteSide::PutFile(const std::string& localSrc, const std::string& rel, const core::CancelToken& ctx,
                                 const core::SyncBytesFunc& onBytes) {
  // Cancellation is checked before the transfer begins; after that, the increments function
  // reports it.
  if (auto cc = ctx.Check(); !cc) return cc;
  return c_->CopyFileToRemote(localSrc, path(rel), increments(ctx, onBytes));
}

core::Status RemoteSide::GetFile(const std::string& rel, const std::string& localDst, const core::CancelToken& ctx,
                                 const core::SyncBytesFunc& onBytes) {
  if (auto cc = ctx.Check(); !cc) return cc;
  return c_->CopyFileFromRemote(path(rel), localDst, increments(ctx, onBytes));
}

// Missing parent directories are created as well.
core::Status RemoteSide::MakeDir(const std::string& rel) { return c_->MkdirAll(path(rel)); }

// The link is made under a temporary name and then renamed onto path. Without posix-rename, an
// existing entry is removed first, so for a moment nothing stands at path. On failure the
// temporary is removed.
core::Status RemoteSide::MakeLink(const std::string& rel, const std::string& target) {
  auto s = session(*c_);
  if (!s) return Fail(s.error());
  const std::string p = path(rel);
  auto tmp = tempBeside(p);
  if (!tmp) return Fail(tmp.error());
  if (auto st = (*s)->Symlink(target, *tmp); !st) return st;
  core::Status st;
  if ((*s)->HasPosixRename()) {
    st = (*s)->PosixRename(*tmp, p);
  } else {
    if (auto gone = (*s)->Lstat(p)) (void)(*s)->Remove(p);
    st = (*s)->Rename(*tmp, p);
  }
  if (!st) (void)(*s)->Remove(*tmp);
  return st;
}

core::Status RemoteSide::Remove(const std::string& rel, const core::CancelToken& ctx) {
  if (auto cc = ctx.Check(); !cc) return cc;
  // Removes the entry and, for a directory, everything below it.
  return c_->RemoveRecursive(path(rel));
}

core::Status RemoteSide::SetTime(const std::string& rel, core::Timestamp t) {
  auto s = session(*c_);
  if (!s) return Fail(s.error());
  // Only whole seconds of the timestamp are sent.
  return (*s)->SetTimes(path(rel), t.sec);
}

}  // namespace remote
