// Loading previews: the bounded build queue, local and remote builds, and
// applying a finished preview when it still belongs to the cursor entry.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "fs/image.h"
#include "remote/client.h"
#include "tui/clock.h"
#include "tui/layout.h"
#include "ui/model.h"
#include "ui/preview/preview.h"

namespace ui {

// ---- the scheduler ----

struct PreviewScheduler::Ticket {
  core::CancelSource cancel;
  bool run = false;  // asked for soon after the previous request
  ns top{0};         // how long colouring the top of its text took
  Part shown = Part::Whole;  // the last part built: what colouring it later waits for
};

struct PreviewScheduler::Impl {
  using Clock = tui::Clock;
  std::mutex mu;
  std::condition_variable cv;
  std::shared_ptr<Ticket> latest;
  int running = 0;
  Clock::time_point lastRequest{};
  // Of the builds that finished unsuperseded: until shown (a text's top
  // lines) and whole; and between the requests of runs of moves.
  ns avgShown{0}, avgWhole{0}, avgGap{0};
  ns lastGap{0};  // the newest gap in a run, which a steady repeat rate makes the best guess
  // The gap to wait past: the longer guess, so that jitter wastes no build.
  ns gap() const { return std::max(avgGap, lastGap); }
};

namespace {
void average(PreviewScheduler::ns& avg, PreviewScheduler::ns took) {
  avg = avg.count() == 0 ? took : (avg * 3 + took) / 4;
}
}  // namespace

PreviewScheduler::PreviewScheduler() : impl_(std::make_unique<Impl>()) {}
PreviewScheduler::~PreviewScheduler() = default;

PreviewScheduler::ns PreviewScheduler::SettleWait(ns avgWhole, ns avgShown, ns avgGap) {
  // Half a build when showing takes the whole build, nearly one when a text's
  // top shows first; and past the gap, so that a held key's next move cancels
  // this one before any work is done.
  ns wait = avgWhole.count() > 0 ? avgWhole - avgShown / 2 : ns{0};
  wait = std::max(wait, avgGap * 5 / 4);
  return std::clamp<ns>(wait, ns{0}, kMaxSettle);
}

PreviewScheduler::ns PreviewScheduler::TopQuiet(ns avgGap) {
  return std::clamp<ns>(avgGap * 5 / 4, std::chrono::milliseconds(10), kRestQuiet);
}

std::shared_ptr<PreviewScheduler::Ticket> PreviewScheduler::Request() {
  auto t = std::make_shared<Ticket>();
  std::lock_guard lk(impl_->mu);
  auto now = tui::Now();
  if (impl_->latest) impl_->latest->cancel.Cancel();
  const auto gap = now - impl_->lastRequest;
  t->run = impl_->lastRequest != Impl::Clock::time_point{} && gap < kRunGap;
  if (t->run) {
    average(impl_->avgGap, gap);
    impl_->lastGap = gap;
  }
  impl_->lastRequest = now;
  impl_->latest = t;
  impl_->cv.notify_all();
  return t;
}

bool PreviewScheduler::InRun(const std::shared_ptr<Ticket>& t) { return t->run; }

bool PreviewScheduler::Begin(const std::shared_ptr<Ticket>& t) {
  std::unique_lock lk(impl_->mu);
  impl_->cv.wait(lk, [&] { return t->cancel.Cancelled() || impl_->running < kMaxRunning; });
  if (t->cancel.Cancelled()) return false;
  impl_->running++;
  return true;
}

PreviewScheduler::ns PreviewScheduler::SettleFor(const std::shared_ptr<Ticket>& t) {
  std::lock_guard lk(impl_->mu);
  if (!t->run || t->cancel.Cancelled()) return ns{0};
  return SettleWait(impl_->avgWhole, impl_->avgShown, impl_->gap());
}

PreviewScheduler::ns PreviewScheduler::LaterWait(const std::shared_ptr<Ticket>& t) {
  std::lock_guard lk(impl_->mu);
  // The rest waits even after a lone move, which may be the first of a run:
  // only lines below the pane are left to colour, and the next move would
  // throw them away. A text shown plain waits for the moves to pause, counted
  // from the last one, which is this ticket's while it stands.
  if (t->shown == Part::Top) return kRestQuiet;
  if (t->shown == Part::Plain && t->run)
    return std::max<ns>(impl_->lastRequest + TopQuiet(impl_->gap()) - tui::Now(), ns{0});
  return ns{0};
}

void PreviewScheduler::End(const std::shared_ptr<Ticket>& t, ns took, Part part) {
  std::lock_guard lk(impl_->mu);
  impl_->running--;
  t->shown = part;
  if (!t->cancel.Cancelled() && part != Part::Plain) {
    if (part != Part::Rest) average(impl_->avgShown, took);
    if (part == Part::Top) t->top = took;
    if (part != Part::Top) average(impl_->avgWhole, t->top + took);
  }
  impl_->cv.notify_all();
}

void PreviewScheduler::Yield(const std::shared_ptr<Ticket>&) {
  std::lock_guard lk(impl_->mu);
  impl_->running--;
  impl_->cv.notify_all();
}

core::CancelToken PreviewScheduler::Token(const std::shared_ptr<Ticket>& t) { return t->cancel.Token(); }

namespace {

std::string tempRoot() {
  const char* t = getenv("TMPDIR");
  return t && *t ? std::string(t) : std::string("/tmp");
}

// A safe extension for the local copy's name: a dot and a few letters or digits.
std::string copySuffix(std::string_view ext) {
  if (ext.empty() || ext.size() > 10) return "";
  for (char c : ext)
    if (!std::isalnum(static_cast<unsigned char>(c))) return "";
  return "." + std::string(ext);
}

// Makes the private directory for remote picture copies and a new file in it.
core::Result<std::string> newImageTemp(std::string_view ext) {
  std::string dir = tempRoot() + "/duet-remote-images";
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return core::Fail(core::OsError("mkdir", dir, errno));
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return core::Fail(core::OsError("lstat", dir, errno));
  // Someone else's directory, or a link to one, must not receive our files.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return core::Fail(core::Errorf("%s: not a private directory", dir));
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return core::Fail(core::OsError("chmod", dir, errno));
  std::string suffix = copySuffix(ext);
  std::string path = dir + "/duet-img-XXXXXX" + suffix;
  int fd = ::mkstemps(path.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return core::Fail(core::OsError("create", path, errno));
  ::close(fd);
  return path;
}

vfs::Preview errorPreview(const vfs::Entry& e, std::string body) {
  vfs::Preview p;
  p.Kind = vfs::PreviewKind::Error;
  p.Title = e.DisplayName();
  p.Body = p.PlainBody = std::move(body);
  return p;
}

}  // namespace

// Reads a remote entry through the pane's connection.
previewMsg buildRemotePreview(const std::shared_ptr<remote::SSHClient>& client, const vfs::Entry& e,
                              int64_t maxBytes) {
  previewMsg out;
  out.entryPath = e.Path;
  auto fail = [&](const core::Error& err) {
    out.preview = errorPreview(e, core::Format("Could not read remote file:\n\n%s", err.Message()));
    return out;
  };
  if (!client) return fail(core::Error("not connected"));
  auto f = client->ReadFile(e.Path);
  if (!f) return fail(f.error());
  auto bytes = (*f)->ReadUpTo(static_cast<size_t>(std::max<int64_t>(maxBytes, 1)));
  (void)(*f)->Close();
  if (!bytes) return fail(bytes.error());

  vfs::Preview p;
  p.Title = e.DisplayName();
  p.Metadata.Path = e.Path;
  p.Metadata.Size = e.Size;
  p.Metadata.SizeKnown = true;
  p.Metadata.ModifiedAt = vfs::ShortTime(e.ModifiedAt);
  p.Metadata.Permissions = vfs::Permissions(e.Mode);
  p.Metadata.Extension = e.Extension;

  if (vfs::DetectedImage img = vfs::DetectImage(*bytes); img.IsImage) {
    p.Kind = vfs::PreviewKind::Image;
    p.Metadata.ImageFormat = img.Format;
    p.Metadata.ImageSize = img.Size;
    auto local = newImageTemp(e.Extension);
    core::Status copied = local ? client->CopyFileFromRemote(e.Path, *local) : core::Status(core::Fail(local.error()));
    if (copied) {
      p.Body = core::Format("%s (%s)\n%s", img.Format, img.Size, vfs::HumanSize(e.Size));
      p.Metadata.Path = *local;
      out.remoteImageTemp = *local;
    } else {
      if (local) ::unlink(local->c_str());
      p.Body = core::Format("%s (%s)\n(remote — could not download for overlay)", img.Format, img.Size);
    }
    p.PlainBody = p.Body;
    out.preview = std::move(p);
    return out;
  }
  if (vfs::IsBinarySample(*bytes)) {
    p.Kind = vfs::PreviewKind::Binary;
    p.Body = p.PlainBody = core::Format("Binary file\n%s • %s", vfs::HumanSize(e.Size), e.Extension);
    out.preview = std::move(p);
    return out;
  }
  p.Kind = vfs::PreviewKind::Text;
  std::string text = visibleControls(*bytes);
  if (static_cast<int64_t>(bytes->size()) >= maxBytes) text += "\n\n[... truncated ...]";
  p.Body = p.PlainBody = std::move(text);
  out.preview = std::move(p);
  return out;
}

namespace {

vfs::PreviewOptions previewOptions(const config::Config& cfg, bool nerd) {
  vfs::PreviewOptions o;
  o.ShowHidden = cfg.Browser.ShowHidden;
  o.DirsFirst = cfg.Browser.DirsFirst;
  o.SortBy = cfg.Browser.Sort.By;
  o.SortReverse = cfg.Browser.Sort.Reverse;
  o.MaxPreviewBytes = cfg.Preview.MaxPreviewBytes;
  o.DirectoryPreviewLimit = cfg.Preview.DirectoryPreviewLimit;
  o.HumanReadableSize = cfg.Browser.HumanReadableSize;
  o.ThemeName = cfg.UI.Theme;
  o.UseNerdIcons = nerd;
  return o;
}

// Nobody waits for a superseded build: it is no message, and draws no frame.
std::optional<Msg> delivered(previewMsg m) {
  if (m.superseded) return std::nullopt;
  return Msg(std::move(m));
}

std::chrono::milliseconds waitMs(PreviewScheduler::ns d) { return std::chrono::ceil<std::chrono::milliseconds>(d); }

// Slow work put off until the moves settle: the wait, and when the build
// began (a local build's time counts from there).
struct Settle {
  PreviewScheduler::ns wait{0};
  tui::Clock::time_point since;
};

// The rest of a text whose top lines are coloured, once they are shown.
std::function<previewMsg()> colourRest(std::shared_ptr<PreviewScheduler> sched,
                                       std::shared_ptr<PreviewScheduler::Ticket> ticket, vfs::Preview p,
                                       std::string theme) {
  return [sched = std::move(sched), ticket = std::move(ticket), p = std::move(p), theme = std::move(theme)]() mutable {
    previewMsg out;
    out.entryPath = p.Metadata.Path;
    out.superseded = !sched->Begin(ticket);
    if (out.superseded) return out;
    auto start = tui::Now();
    out.superseded = !vfs::FinishPreview(p, theme, PreviewScheduler::Token(ticket));
    sched->End(ticket, tui::Now() - start, PreviewScheduler::Part::Rest);
    if (!out.superseded) out.preview = std::move(p);
    return out;
  };
}

// A local build. With `settle`, slow work in a run of moves is not done but
// set there as the wait before building again; `since`: when the first try
// began.
previewMsg buildLocal(const std::shared_ptr<PreviewScheduler>& sched,
                      const std::shared_ptr<PreviewScheduler::Ticket>& ticket, const vfs::Entry& entry,
                      const vfs::PreviewOptions& opts, Settle* settle,
                      std::optional<tui::Clock::time_point> since = std::nullopt) {
  using Part = PreviewScheduler::Part;
  previewMsg m;
  m.entryPath = entry.Path;
  m.ticket = ticket;
  if (!sched->Begin(ticket)) {
    m.superseded = true;
    return m;
  }
  const auto start = since.value_or(tui::Now());
  vfs::PreviewOptions o = opts;
  o.BeforeSlowWork = [&] {
    if (settle) *settle = Settle{sched->SettleFor(ticket), start};
    return (!settle || settle->wait.count() == 0) && !PreviewScheduler::Token(ticket).Cancelled();
  };
  auto built = vfs::BuildPreviewContext(PreviewScheduler::Token(ticket), entry, o);
  if (settle && settle->wait.count() > 0) {
    sched->Yield(ticket);
    return m;
  }
  const Part part = !built || !built->Unfinished ? Part::Whole : opts.Glance ? Part::Plain : Part::Top;
  sched->End(ticket, tui::Now() - start, part);
  if (!built) {
    m.superseded = true;
    return m;
  }
  m.preview = std::move(*built);
  if (part == Part::Plain) {
    vfs::PreviewOptions coloured = opts;
    coloured.Glance = false;
    m.finish = [sched, ticket, entry, coloured] { return buildLocal(sched, ticket, entry, coloured, nullptr); };
  } else if (part == Part::Top) {
    m.finish = colourRest(sched, ticket, m.preview, opts.ThemeName);
  }
  return m;
}

// A remote build; `settle` as for buildLocal (the read is slow work).
previewMsg buildRemote(const std::shared_ptr<PreviewScheduler>& sched,
                       const std::shared_ptr<PreviewScheduler::Ticket>& ticket,
                       const std::shared_ptr<remote::SSHClient>& client, const vfs::Entry& entry, int64_t maxBytes,
                       Settle* settle) {
  previewMsg m;
  m.superseded = true;
  if (!sched->Begin(ticket)) return m;
  if (settle && (settle->wait = sched->SettleFor(ticket)).count() > 0) {
    sched->Yield(ticket);
    return m;
  }
  if (PreviewScheduler::Token(ticket).Cancelled()) {
    sched->End(ticket, {}, PreviewScheduler::Part::Whole);
    return m;
  }
  auto start = tui::Now();
  m = buildRemotePreview(client, entry, maxBytes);
  sched->End(ticket, tui::Now() - start, PreviewScheduler::Part::Whole);
  return m;
}

// A first build's message: the preview, or the wait before slow work and
// the build after it.
std::optional<Msg> firstBuild(const std::shared_ptr<PreviewScheduler::Ticket>& ticket,
                              const std::function<previewMsg(Settle*)>& build,
                              const std::function<std::function<previewMsg()>(tui::Clock::time_point)>& again) {
  Settle settle;
  previewMsg m = build(&settle);
  if (settle.wait.count() > 0) return Msg(previewWaitMsg{ticket, waitMs(settle.wait), again(settle.since)});
  return delivered(std::move(m));
}

}  // namespace

Cmd Model::loadPreviewCmd() {
  std::optional<vfs::Entry> sel = activePane().Selected();
  auto sched = preview.scheduler();
  auto ticket = sched->Request();
  if (!sel) {
    return Cmd::Func([] {
      previewMsg m;
      m.preview.Kind = vfs::PreviewKind::Empty;
      m.preview.Title = "Nothing selected";
      m.preview.Body = m.preview.PlainBody = "No entry selected.";
      return Msg(std::move(m));
    });
  }
  vfs::Entry entry = *sel;
  const int64_t maxBytes = cfg.Preview.MaxPreviewBytes;
  if (const RemoteMount* rm = activePane().CurrentRemote()) {
    std::shared_ptr<remote::SSHClient> client = rm->Client;
    return Cmd::FuncMaybe([sched, ticket, client, entry, maxBytes] {
      return firstBuild(
          ticket, [&](Settle* settle) { return buildRemote(sched, ticket, client, entry, maxBytes, settle); },
          [&](tui::Clock::time_point) -> std::function<previewMsg()> {
            return [sched, ticket, client, entry, maxBytes] {
              return buildRemote(sched, ticket, client, entry, maxBytes, nullptr);
            };
          });
    });
  }
  vfs::PreviewOptions opts = previewOptions(cfg, nerdIcons);
  // The lines the pane shows are highlighted first (down from the scroll
  // position when the same file is shown again); the rest once they are shown.
  const bool same = entry.Path == preview.data().Metadata.Path;
  opts.HighlightLines =
      static_cast<size_t>(std::max(preview.viewport().Height(), 1) + (same ? preview.viewport().YOffset() : 0));
  opts.Glance = PreviewScheduler::InRun(ticket);
  return Cmd::FuncMaybe([sched, ticket, entry, opts] {
    return firstBuild(
        ticket, [&](Settle* settle) { return buildLocal(sched, ticket, entry, opts, settle); },
        [&](tui::Clock::time_point since) -> std::function<previewMsg()> {
          return [sched, ticket, entry, opts, since] { return buildLocal(sched, ticket, entry, opts, nullptr, since); };
        });
  });
}

Cmd Model::handlePreviewWait(const previewWaitMsg& m) {
  if (m.ticket && PreviewScheduler::Token(m.ticket).Cancelled()) return Cmd();
  if (m.delay.count() > 0)
    return Cmd::Tick(m.delay, [t = m.ticket, b = m.build] { return Msg(previewWaitMsg{t, {}, b}); });
  return Cmd::FuncMaybe([b = m.build] { return delivered(b()); });
}

// ---- arrival ----

const std::shared_ptr<PreviewScheduler>& PreviewState::scheduler() {
  if (!scheduler_) scheduler_ = std::make_shared<PreviewScheduler>();
  return scheduler_;
}

void PreviewState::setRemoteImageTemp(const std::string& path) {
  if (!remoteImageTemp_.empty() && remoteImageTemp_ != path) ::unlink(remoteImageTemp_.c_str());
  remoteImageTemp_ = path;
}

bool PreviewState::setData(const vfs::Preview& p) {
  const bool sameEntry = p.Metadata.Path == data_.Metadata.Path && p.Title == data_.Title;
  data_ = p;
  return sameEntry;
}

void PreviewState::setContent(const std::string& text) {
  const int y = viewport_.YOffset();
  viewport_.SetContent(text);
  ++contentGen_;
  viewport_.SetYOffset(y);
}

Cmd Model::handlePreview(const previewMsg& m) {
  if (m.superseded) return Cmd();
  core::Log("[EVENT] previewMsg: path=%s kind=%s", m.entryPath, vfs::PreviewKindName(m.preview.Kind));
  std::optional<vfs::Entry> sel = activePane().Selected();
  const bool belongs = sel ? sel->Path == m.entryPath : m.entryPath.empty();
  if (!belongs) {
    // Nobody will show this copy: it goes at once rather than lingering in TMPDIR.
    if (!m.remoteImageTemp.empty()) ::unlink(m.remoteImageTemp.c_str());
    return Cmd();
  }
  applyPreview(m.preview);
  if (!m.remoteImageTemp.empty())
    preview.setRemoteImageTemp(m.remoteImageTemp);
  else if (m.preview.Kind != vfs::PreviewKind::Image)
    preview.setRemoteImageTemp("");
  // The rest of a text whose top is now shown.
  Cmd rest;
  if (m.finish) {
    PreviewScheduler* sched = preview.schedulerIfMade();
    auto wait = m.ticket && sched ? waitMs(sched->LaterWait(m.ticket)) : std::chrono::milliseconds(0);
    rest = handlePreviewWait(previewWaitMsg{m.ticket, wait, m.finish});
  }

  if (modes.selectMode() && !modes.viewMode() && m.preview.Kind != vfs::PreviewKind::Text) {
    modes.setSelect(false);
    return Cmd::Batch({rest, Cmd::MouseOn()});
  }
  if (modes.cursorMode() && m.preview.Kind != vfs::PreviewKind::Text) {
    modes.dropCaret();
    syncPreviewContent();
    status = "Text cursor mode: off";
  }
  return rest;
}

void Model::applyPreview(const vfs::Preview& p) {
  const bool sameEntry = preview.setData(p);
  resizePreview();  // the details above the text may take more or fewer rows
  if (!sameEntry) preview.gotoTop();
  syncPreviewContent();
  if (!sameEntry) preview.gotoTop();
  if (modes.infoMode()) preview.setCopyPath(p.Metadata.Path);
}

std::string wrapAnsi(std::string_view text, int width) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (std::string_view line : tui::SplitLines(text)) {
    // No character takes more cells than bytes: a line no longer than the
    // width in bytes fits as it is.
    if (line.size() <= static_cast<size_t>(width) && line.find('\t') == std::string_view::npos) {
      out.append(line);
      out += '\n';
      continue;
    }
    size_t from = 0;  // the start of the row being filled
    int used = 0;
    for (size_t i = 0; i < line.size();) {
      const auto c = static_cast<unsigned char>(line[i]);
      if (c == 0x1b) {
        size_t j = i + 1;
        if (j < line.size() && line[j] == '[') {
          ++j;
          while (j < line.size() && !(line[j] >= 0x40 && line[j] <= 0x7e)) ++j;
          if (j < line.size()) ++j;
        }
        i = j;
        continue;
      }
      size_t n = 1;
      int w = c == '\t' ? 4 : 1;  // the viewport draws a tab as four blanks, a control as one cell
      if (c >= 0x80) {
        char32_t cp = 0;
        n = core::DecodeRune(line.substr(i), &cp);
        w = tui::RuneWidth(cp);
      }
      if (used + w > width && used > 0) {
        out.append(line.substr(from, i - from));
        out += '\n';
        from = i;
        used = 0;
      }
      used += w;
      i += n;
    }
    out.append(line.substr(from));
    out += '\n';
  }
  if (!out.empty()) out.pop_back();
  return out;
}

void Model::syncPreviewContent() {
  const bool caretText = modes.cursorMode() && preview.data().Kind == vfs::PreviewKind::Text;
  std::string content = caretText ? renderTextCursorContent() : preview.data().Body;
  // The caret's text comes wrapped already, each row under its gutter.
  if (cfg.Preview.WrapText && preview.viewport().Width() > 0 && !caretText)
    content = wrapAnsi(content, preview.viewport().Width());
  preview.setContent(content);
}

}  // namespace ui
