/*
 * Runs an SFTP version 3 session over one channel. Start opens the subsystem and exchanges
 * versions. After that, each operation takes a fresh id from newId, sends its packet and blocks in
 * wait for the matching reply. Waiters share one mutex-guarded stash. Whichever waiter finds
 * nobody reading becomes the reader: it parses whole packets in readSome, files each one under its
 * id if that id is pending, and wakes the rest. Once a read error or a silent server sets failed_,
 * every later send and wait fails with that error. ReadAll and Writer keep several requests in
 * flight, so round trips overlap.
 */
#include "remote/sftp.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>

#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "core/timefmt.h"
#include "remote/sftp_wire.h"

namespace remote::detail {

namespace {

// Far larger than kMaxPacket, so many whole packets fit. readSome compacts the buffer whenever
// less than 1 MiB is free.
constexpr size_t kInCap = 8u << 20;          // receive buffer
// OpenSSH's own limit on one message; a larger reply is a protocol error, so a
// server cannot make us buffer without bound.
constexpr size_t kMaxPacket = 256u * 1024;
// Each readSome call gives up the reader role after at most this long, so the timeout check in
// wait runs every turn.
constexpr int kPollMs = 50;                  // one read turn; others get the lock in between
constexpr int64_t kReplyTimeoutMs = 45000;   // a server silent this long is dead
// Atomic so that tests can change the timeout while other threads are waiting.
std::atomic<int64_t> gReplyTimeoutMs{kReplyTimeoutMs};
constexpr size_t kReadDepth = 16;            // read requests in flight (4 MiB, under our window)
// Writer waits for its oldest write once more than this many are unanswered.
constexpr size_t kWriteDepth = 8;            // write requests in flight

// The request size ReadAll starts from; it shrinks per call after short reads.
std::atomic<uint32_t> gReadChunk{kMaxChunk};

}  // namespace

// In both setters, zero restores the default.
void SetReadChunkForTesting(uint32_t n) { gReadChunk.store(n ? n : kMaxChunk); }
void SetReplyTimeoutForTesting(int64_t ms) { gReplyTimeoutMs.store(ms ? ms : kReplyTimeoutMs); }

// The order matters: the receive buffer must exist before the first wait, and id 0 must be pending
// before the version reply arrives.
core::Result<std::shared_ptr<Sftp>> Sftp::Start(const std::shared_ptr<Conn>& conn) {
  auto ch = conn->OpenChannel();
  if (!ch) return core::Fail(ch.error());
  std::shared_ptr<Sftp> s(new Sftp(conn));
  s->ch_ = std::move(*ch);
  s->in_ = std::make_unique<char[]>(kInCap);
  if (auto st = s->ch_->RequestSubsystem("sftp"); !st) return core::Fail(st.error());
  // readSome files the VERSION reply under id 0, and wait keeps only pending ids, so without this
  // the reply would be dropped.
  s->pending_.insert(0);
  Out init;
  // Length 5 is the type byte plus the four-byte version; INIT carries no id.
  init.u32(5).u8(FXP_INIT).u32(3);
  if (auto st = s->send(init.s); !st) return core::Fail(st.error());
  auto v = s->wait(0);  // the version reply carries no id
  if (!v) return core::Fail(v.error());
  if (v->type != FXP_VERSION) return core::Fail(protocolError());
  In ext{v->body};
  ext.u32();  // the server's version
  // The rest of VERSION is name/data string pairs. A truncated pair clears ext.ok and ends the
  // loop, and at most 64 names are kept.
  while (ext.ok && !ext.s.empty()) {
    std::string_view name = ext.str(), data = ext.str();
    if (ext.ok && name == "posix-rename@openssh.com" && data == "1") s->posixRename_ = true;
    if (ext.ok && s->extensions_.size() < 64) s->extensions_.emplace(name);
  }
  return s;
}

void Sftp::Close() {
  if (ch_) ch_->Close();
}

// Ids wrap from 2^32-1 to 1, skipping 0. The id is marked pending before the request is sent, so a
// reply that arrives before wait is called is still stashed.
uint32_t Sftp::newId() {
  std::lock_guard lk(mu_);
  uint32_t id = nextId_++;
  if (nextId_ == 0) nextId_ = 1;  // 0 is the version reply's
  pending_.insert(id);
  return id;
}

// Used when a send fails, since nobody will wait for that id and a later stray reply to it must be
// dropped.
void Sftp::forget(uint32_t id) {
  std::lock_guard lk(mu_);
  pending_.erase(id);
}

size_t Sftp::StashedForTesting() {
  std::lock_guard lk(mu_);
  return stash_.size();
}

// failed_ is checked under the lock, but the write itself happens outside it.
core::Status Sftp::send(const std::string& pkt) {
  {
    std::lock_guard lk(mu_);
    if (failed_) return core::Fail(*failed_);
  }
  return ch_->Write(pkt.data(), pkt.size());
}

// Runs only on the thread that set reading_, and without mu_ held; in_, inStart_ and inEnd_ belong
// to that thread. Each turn reads once, then splits off every whole packet: a 4-byte length, a
// type byte, and for every type except VERSION a 4-byte id.
core::Status Sftp::readSome(std::vector<std::pair<uint32_t, Reply>>& out) {
  // Compacts when the buffer is drained or has less than 1 MiB free. For example, inStart_=7 MiB
  // and inEnd_=7.5 MiB moves 0.5 MiB to the front.
  if (inStart_ > 0 && (inEnd_ == inStart_ || kInCap - inEnd_ < (1u << 20))) {
    std::memmove(in_.get(), in_.get() + inStart_, inEnd_ - inStart_);
    inEnd_ -= inStart_;
    inStart_ = 0;
  }
  bool eof = false;
  auto n = ch_->Read(in_.get() + inEnd_, kInCap - inEnd_, kPollMs, false, &eof);
  if (!n) return core::Fail(n.error());
  inEnd_ += *n;
  while (inEnd_ - inStart_ >= 4) {
    In hdr{std::string_view(in_.get() + inStart_, 4)};
    uint32_t len = hdr.u32();
    // A zero length would leave no type byte.
    if (len < 1) return core::Fail(protocolError());
    if (len > kMaxPacket)
      return core::Fail(core::Errorf("sftp: reply of %d bytes is over the %d KiB limit", len, kMaxPacket / 1024));
    // A partial packet stays buffered until a later turn completes it.
    if (inEnd_ - inStart_ < 4 + size_t(len)) break;
    std::string_view p(in_.get() + inStart_ + 4, len);
    inStart_ += 4 + len;
    Reply r;
    r.type = uint8_t(p[0]);
    uint32_t id = 0;
    // VERSION has no id field and is filed under 0.
    if (r.type != FXP_VERSION) {
      if (p.size() < 5) return core::Fail(protocolError());
      In idIn{p.substr(1, 4)};
      id = idIn.u32();
      r.body.assign(p.substr(5));
    } else {
      r.body.assign(p.substr(1));
    }
    // r.body is a copy, so the packet outlives later compaction of in_.
    out.emplace_back(id, std::move(r));
  }
  // Packets parsed in this turn are already in out when the closed-connection error is returned.
  if (*n == 0 && eof) return core::Fail("sftp: connection closed by server");
  return {};
}

// Either takes id's reply from the stash or becomes the single reader. As reader it drops the lock
// for readSome, then relocks, files what arrived, records errors and wakes every waiter to look
// again.
core::Result<Reply> Sftp::wait(uint32_t id) {
  std::unique_lock lk(mu_);
  int64_t start = core::MonotonicMillis();
  std::vector<std::pair<uint32_t, Reply>> got;
  while (true) {
    if (auto it = stash_.find(id); it != stash_.end()) {
      Reply r = std::move(it->second);
      stash_.erase(it);
      return r;
    }
    // A stashed reply is checked before failed_, so replies received before a failure still reach
    // their requesters.
    if (failed_) return core::Fail(*failed_);
    if (reading_) {
      cv_.wait(lk);
      continue;
    }
    reading_ = true;
    lk.unlock();
    got.clear();
    auto st = readSome(got);
    int64_t now = core::MonotonicMillis();
    lk.lock();
    reading_ = false;
    if (!got.empty()) lastRxMs_ = now;
    for (auto& [gid, r] : got) {
      // erase returns 0 for an id that is not pending, so each reply is kept at most once.
      if (pending_.erase(gid) == 0) continue;  // unsolicited, or answered already
      stash_[gid] = std::move(r);
    }
    // Only the first error is kept; every later waiter returns it.
    if (!st && !failed_) failed_ = std::make_unique<core::Error>(st.error());
    // A packet for any id counts as life. The clock runs from the later of the last packet and
    // this call's start. With 45000 ms, no packets and a start at t=0, the turn ending near
    // t=45050 trips it.
    if (!failed_ && stash_.find(id) == stash_.end() && now - std::max(lastRxMs_, start) > gReplyTimeoutMs.load()) {
      core::Error e("sftp: server not responding");
      failed_ = std::make_unique<core::Error>(e);
      lk.unlock();
      conn_->Break(e);
      lk.lock();
    }
    // Wakes waiters after every turn, whether or not their reply came, so one of them can take
    // over reading.
    cv_.notify_all();
  }
}

// If the send fails, the id leaves pending_, since no wait will follow.
core::Result<Reply> Sftp::call(uint8_t type, const std::string& payload) {
  uint32_t id = newId();
  if (auto st = send(packet(type, id, payload)); !st) {
    forget(id);
    return core::Fail(st.error());
  }
  return wait(id);
}

core::Result<FileInfo> Sftp::statLike(uint8_t type, const char* op, const std::string& path) {
  auto r = call(type, Out().str(path).s);
  if (!r) return core::Fail(r.error());
  if (r->type == FXP_STATUS) return core::Fail(statusError(op, path, *r));
  if (r->type != FXP_ATTRS) return core::Fail(protocolError());
  FileInfo fi;
  In in{r->body};
  if (!readAttrs(in, fi)) return core::Fail(protocolError());
  // Name is the last path element after trailing slashes are stripped: "/a/b/" gives "b", "/" and
  // "///" give "/", and "name" stays "name".
  std::string base = path;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  auto slash = base.rfind('/');
  fi.Name = (slash == std::string::npos || base.size() == 1) ? base : base.substr(slash + 1);
  return fi;
}

core::Result<FileInfo> Sftp::Stat(const std::string& path) { return statLike(FXP_STAT, "stat", path); }
core::Result<FileInfo> Sftp::Lstat(const std::string& path) { return statLike(FXP_LSTAT, "lstat", path); }

// Used for requests whose only answer is a STATUS. Any code other than FX_OK becomes an error
// naming op and path.
core::Status Sftp::simple(uint8_t type, const char* op, const std::string& path) {
  Out o;
  o.str(path);
  if (type == FXP_MKDIR) o.u32(0);  // no attributes: the server's defaults
  auto r = call(type, o.s);
  if (!r) return core::Fail(r.error());
  if (r->type != FXP_STATUS) return core::Fail(protocolError());
  if (statusCode(*r) != FX_OK) return core::Fail(statusError(op, path, *r));
  return {};
}

core::Status Sftp::Mkdir(const std::string& path) { return simple(FXP_MKDIR, "mkdir", path); }
core::Status Sftp::Remove(const std::string& path) { return simple(FXP_REMOVE, "remove", path); }
core::Status Sftp::Rmdir(const std::string& path) { return simple(FXP_RMDIR, "rmdir", path); }

core::Status Sftp::Rename(const std::string& from, const std::string& to) {
  auto r = call(FXP_RENAME, Out().str(from).str(to).s);
  if (!r) return core::Fail(r.error());
  if (r->type != FXP_STATUS) return core::Fail(protocolError());
  if (statusCode(*r) != FX_OK) return core::Fail(statusError("rename", from, *r));
  return {};
}

core::Status Sftp::PosixRename(const std::string& from, const std::string& to) {
  // The extension name comes first, then both paths; the server answers with a plain STATUS.
  auto r = call(FXP_EXTENDED, Out().str("posix-rename@openssh.com").str(from).str(to).s);
  if (!r) return core::Fail(r.error());
  if (r->type != FXP_STATUS) return core::Fail(protocolError());
  if (statusCode(*r) != FX_OK) return core::Fail(statusError("rename", from, *r));
  return {};
}

core::Status Sftp::Chmod(const std::string& path, uint32_t perm) {
  // The mask keeps the permission, setuid, setgid and sticky bits, so file-type bits are not sent.
  auto r = call(FXP_SETSTAT, Out().str(path).u32(ATTR_PERMISSIONS).u32(perm & 07777).s);
  if (!r) return core::Fail(r.error());
  if (r->type != FXP_STATUS) return core::Fail(protocolError());
  if (statusCode(*r) != FX_OK) return core::Fail(statusError("chmod", path, *r));
  return {};
}

core::Result<std::string> Sftp::RealPath(const std::string& path) { return oneName(FXP_REALPATH, "realpath", path); }

// Accepts a NAME reply only with exactly one entry whose name is non-empty and holds no NUL. The
// entry's long name and attributes are not read.
core::Result<std::string> Sftp::oneName(uint8_t type, const char* what, const std::string& path) {
  auto r = call(type, Out().str(path).s);
  if (!r) return core::Fail(r.error());
  if (r->type == FXP_STATUS) return core::Fail(statusError(what, path, *r));
  if (r->type != FXP_NAME) return core::Fail(protocolError());
  In in{r->body};
  uint32_t count = in.u32();
  std::string_view name = in.str();
  if (!in.ok || count != 1 || name.empty() || name.find('\0') != std::string_view::npos)
    return core::Fail(protocolError());
  return std::string(name);
}

core::Result<std::string> Sftp::Open(const std::string& path, uint32_t flags) {
  // The trailing zero is an empty attribute block, so the server picks the mode of a created file.
  auto r = call(FXP_OPEN, Out().str(path).u32(flags).u32(0).s);
  if (!r) return core::Fail(r.error());
  if (r->type == FXP_STATUS) return core::Fail(statusError("open", path, *r));
  if (r->type != FXP_HANDLE) return core::Fail(protocolError());
  In in{r->body};
  auto h = in.str();
  if (!in.ok) return core::Fail(protocolError());
  return std::string(h);
}

// Errors carry no path, because only the handle is known here.
core::Status Sftp::CloseHandle(const std::string& handle) {
  auto r = call(FXP_CLOSE, Out().str(handle).s);
  if (!r) return core::Fail(r.error());
  if (r->type != FXP_STATUS) return core::Fail(protocolError());
  if (statusCode(*r) != FX_OK) return core::Fail(statusError("close", "", *r));
  return {};
}

// Opens the directory, then sends READDIR one at a time until a STATUS reply, where FX_EOF is the
// normal end. Each batch is filtered, and the handle is closed whatever happened.
core::Result<std::vector<FileInfo>> Sftp::ReadDir(const std::string& path, int* rejected) {
  if (rejected) *rejected = 0;
  auto r = call(FXP_OPENDIR, Out().str(path).s);
  if (!r) return core::Fail(r.error());
  if (r->type == FXP_STATUS) return core::Fail(statusError("open", path, *r));
  if (r->type != FXP_HANDLE) return core::Fail(protocolError());
  In hin{r->body};
  std::string handle(hin.str());
  std::vector<FileInfo> out;
  core::Status result;
  while (true) {
    auto d = call(FXP_READDIR, Out().str(handle).s);
    if (!d) {
      result = core::Fail(d.error());
      break;
    }
    if (d->type == FXP_STATUS) {
      if (statusCode(*d) != FX_EOF) result = core::Fail(statusError("readdir", path, *d));
      break;
    }
    if (d->type != FXP_NAME) {
      result = core::Fail(protocolError());
      break;
    }
    In in{d->body};
    uint32_t count = in.u32();
    for (uint32_t i = 0; i < count && in.ok; i++) {
      FileInfo fi;
      fi.Name = std::string(in.str());
      in.str();  // long name
      // A truncated attribute block clears in.ok and ends the batch; the check below then reports
      // a protocol error.
      if (!readAttrs(in, fi)) break;
      // These are skipped without adding to *rejected.
      if (fi.Name == "." || fi.Name == "..") continue;
      if (!ValidRemoteName(fi.Name)) {
        core::Log("[REMOTE] skipped a listed name that is not a single path element: dir=%q name=%q", path, fi.Name);
        if (rejected) ++*rejected;
        continue;
      }
      out.push_back(std::move(fi));
    }
    if (!in.ok) {
      result = core::Fail(protocolError());
      break;
    }
  }
  // An earlier error wins over a close failure. A close failure alone is returned only when it
  // reports a lost connection.
  auto closed = CloseHandle(handle);
  if (!result) return core::Fail(result.error());
  if (!closed && core::IsNotConnected(closed.error())) return core::Fail(closed.error());
  return out;
}

// FX_EOF becomes an empty string, so the end of the file reads as zero bytes.
core::Result<std::string> Sftp::ReadAt(const std::string& handle, uint64_t off, uint32_t len) {
  auto r = call(FXP_READ, Out().str(handle).u64(off).u32(len).s);
  if (!r) return core::Fail(r.error());
  if (r->type == FXP_STATUS) {
    if (statusCode(*r) == FX_EOF) return std::string();
    return core::Fail(statusError("read", "", *r));
  }
  if (r->type != FXP_DATA) return core::Fail(protocolError());
  In in{r->body};
  auto data = in.str();
  if (!in.ok) return core::Fail(protocolError());
  return std::string(data);
}

// Keeps up to kReadDepth READs outstanding and waits for them oldest first, handing each DATA
// reply to sink with its offset. After EOF or an error, no new offsets are issued, but every
// in-flight request is still waited for, so none stays pending.
core::Status Sftp::ReadAll(const std::string& handle,
                           const std::function<core::Status(uint64_t, std::string_view)>& sink, int64_t sizeHint) {
  struct Req {
    uint32_t id;
    uint64_t off;
    uint32_t len;
  };
  std::deque<Req> inFlight;
  std::deque<std::pair<uint64_t, uint32_t>> refills;  // the rest of short reads
  uint64_t next = 0;
  uint32_t chunk = gReadChunk.load();
  bool eof = false;
  core::Status result;
  while (true) {
    // Refills of short reads go ahead of new offsets and are still sent after EOF.
    while (result && inFlight.size() < kReadDepth && (!refills.empty() || !eof)) {
      // With sizeHint 100, offset 0 is sent alone and returns 100 bytes. Its refill at 100 returns
      // EOF, and no burst of empty reads follows.
      if (refills.empty() && sizeHint >= 0 && next >= uint64_t(sizeHint) && !inFlight.empty()) break;
      Req q{newId(), 0, 0};
      if (!refills.empty()) {
        q.off = refills.front().first;
        q.len = refills.front().second;
        refills.pop_front();
      } else {
        q.off = next;
        q.len = chunk;
        next += chunk;
      }
      if (auto st = send(packet(FXP_READ, q.id, Out().str(handle).u64(q.off).u32(q.len).s)); !st) {
        forget(q.id);
        result = st;
        break;
      }
      inFlight.push_back(q);
    }
    if (inFlight.empty()) break;
    Req q = inFlight.front();
    inFlight.pop_front();
    auto r = wait(q.id);
    // After a failure, the reply is still waited for so its id leaves pending_; result stays the
    // first error.
    if (!result) continue;  // draining after a failure
    if (!r) {
      result = core::Fail(r.error());
      continue;
    }
    if (r->type == FXP_STATUS) {
      if (statusCode(*r) == FX_EOF) {
        eof = true;
        continue;
      }
      result = core::Fail(statusError("read", "", *r));
      continue;
    }
    if (r->type != FXP_DATA) {
      result = core::Fail(protocolError());
      continue;
    }
    In in{r->body};
    auto data = in.str();
    // A reply longer than asked for is malformed.
    if (!in.ok || data.size() > q.len) {
      result = core::Fail(protocolError());
      continue;
    }
    // An empty DATA is treated like FX_EOF.
    if (data.empty()) {
      eof = true;
      continue;
    }
    if (data.size() < q.len) {
      // A short read: the server caps its replies; ask for the rest and use
      // smaller requests from now on.
      refills.emplace_back(q.off + data.size(), q.len - uint32_t(data.size()));
      // chunk only ever shrinks, to the size of a short reply: asking for 255 KiB and getting 64
      // KiB makes later requests 64 KiB.
      if (!eof && data.size() < chunk) chunk = uint32_t(data.size());
    }
    // A sink error stops new requests; those in flight are drained.
    if (auto st = sink(q.off, data); !st) result = st;
  }
  return result;
}

// Waits for every unanswered write and discards the replies, so no ids stay pending when a Writer
// ends without Finish.
Sftp::Writer::~Writer() {
  while (head_ < ids_.size()) (void)s_.wait(ids_[head_++]);
}

// ids_[head_] is the oldest unanswered write; advancing head_ marks it answered.
core::Status Sftp::Writer::waitOldest() {
  uint32_t id = ids_[head_++];
  auto r = s_.wait(id);
  if (!r) return core::Fail(r.error());
  if (r->type != FXP_STATUS) return core::Fail(protocolError());
  if (statusCode(*r) != FX_OK) return core::Fail(statusError("write", path_, *r));
  return {};
}

// Splits data into WRITEs of at most kMaxChunk bytes, each at its own offset; 600 KiB at off goes
// as 255, 255 and 90 KiB. The packet is built in place. Its length counts the type, id, handle
// string, 8-byte offset and data string.
core::Status Sftp::Writer::Write(uint64_t off, std::string_view data) {
  while (!data.empty()) {
    size_t n = std::min(data.size(), kMaxChunk);
    uint32_t id = s_.newId();
    Out o;
    o.s.reserve(64 + handle_.size() + n);
    o.u32(uint32_t(1 + 4 + 4 + handle_.size() + 8 + 4 + n)).u8(FXP_WRITE).u32(id);
    o.str(handle_).u64(off).str(data.substr(0, n));
    if (auto st = s_.send(o.s); !st) {
      s_.forget(id);
      return st;
    }
    ids_.push_back(id);
    off += n;
    data.remove_prefix(n);
    // An error here returns with later ids still unanswered; Finish or the destructor waits for
    // them.
    while (ids_.size() - head_ > kWriteDepth) {
      if (auto st = waitOldest(); !st) return st;
    }
    // Answered ids at the front are dropped once there are over 1024, so ids_ does not grow for
    // the whole file.
    if (head_ > 1024) {
      ids_.erase(ids_.begin(), ids_.begin() + long(head_));
      head_ = 0;
    }
  }
  return {};
}

// Waits for every outstanding write even after one fails, and returns the first failure.
core::Status Sftp::Writer::Finish() {
  core::Status result;
  while (head_ < ids_.size()) {
    auto st = waitOldest();
    if (!st && result) result = st;
  }
  return result;
}

}  // namespace remote::detail
