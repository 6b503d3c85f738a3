/*
 * Implements inline cell text and the Buffer grid. Buffer storage is raw memory taken from and
 * returned to a per-thread pool of large arrays (TakeCells/GiveCells) by every constructor,
 * assignment and destructor. Each write path goes through PutCell or OpenSpan/CloseSpan, so a
 * width-2 lead and its width-0 continuation are never left apart. Bulk fills and copies use
 * memcpy/memmove over whole rows.
 */
#include "tui/cell.h"

#include <algorithm>
#include <new>
#include <type_traits>

#include "tui/width.h"

namespace tui {

// The raw operator new storage and the memcpy/memmove fills and copies below depend on both
// properties.
static_assert(std::is_trivially_copyable_v<Cell> && std::is_trivially_destructible_v<Cell>);

void CellText::Assign(std::string_view s) {
  if (s.size() > kCapacity) {
    // n starts at 15 and steps back over bytes of the form 10xxxxxx; s[n] is readable because
    // s.size() > n. A 16-byte text whose byte 15 continues a 3-byte sequence starting at 13 keeps
    // 13 bytes.
    size_t n = kCapacity;
    // Never keep half a code point.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    s = s.substr(0, n);
  }
  len_ = static_cast<uint8_t>(s.size());
  if (!s.empty()) std::memcpy(buf_, s.data(), s.size());
}

bool CellText::Append(std::string_view s) {
  // Nothing is appended on failure, so len_ stays as it was.
  if (len_ + s.size() > kCapacity) return false;
  if (s.empty()) return true;
  std::memcpy(buf_ + len_, s.data(), s.size());
  len_ = static_cast<uint8_t>(len_ + s.size());
  return true;
}

namespace {

// Arrays under 2048 cells are never pooled, and the pool holds at most 12 arrays.
constexpr size_t kPoolMinCells = 2048;
constexpr size_t kPoolMaxArrays = 12;

struct CellArray {
  Cell* p = nullptr;
  size_t cap = 0;
};

Cell* NewCells(size_t n) {
  return static_cast<Cell*>(::operator new(n * sizeof(Cell), std::align_val_t{alignof(Cell)}));
}
void DeleteCells(Cell* p) {
  if (p != nullptr) ::operator delete(p, std::align_val_t{alignof(Cell)});
}

struct CellPool {
  std::vector<CellArray> free;
  ~CellPool() {
    // Buffers released on this thread after this point free their memory directly instead of using
    // the destroyed vector.
    alive = false;
    for (auto& a : free) DeleteCells(a.p);
  }
  static thread_local bool alive;
};
thread_local bool CellPool::alive = true;
thread_local CellPool pool;

CellArray TakeCells(size_t n) {
  // Best fit, so the array returned may be larger than n. Small requests, a dead pool or no fit
  // allocate exactly n, and n == 0 gives a null array with cap 0.
  if (n >= kPoolMinCells && CellPool::alive) {
    // The smallest pooled array that is big enough.
    size_t best = pool.free.size();
    for (size_t i = 0; i < pool.free.size(); ++i)
      if (pool.free[i].cap >= n && (best == pool.free.size() || pool.free[i].cap < pool.free[best].cap)) best = i;
    if (best != pool.free.size()) {
      CellArray a = pool.free[best];
      // Swap-and-pop removal; the order of the free list does not matter.
      pool.free[best] = pool.free.back();
      pool.free.pop_back();
      return a;
    }
  }
  if (n == 0) return {};
  return {NewCells(n), n};
}

void GiveCells(CellArray a) {
  if (a.p == nullptr) return;
  if (a.cap < kPoolMinCells || !CellPool::alive) {
    DeleteCells(a.p);
    return;
  }
  // When the pool is full, the array being returned replaces the smallest pooled one only if it is
  // larger. With a smallest of 3000 cells, returning 5000 keeps 5000 and frees 3000.
  if (pool.free.size() >= kPoolMaxArrays) {
    auto smallest = std::min_element(pool.free.begin(), pool.free.end(),
                                     [](const CellArray& x, const CellArray& y) { return x.cap < y.cap; });
    if (smallest->cap >= a.cap) {
      DeleteCells(a.p);
      return;
    }
    std::swap(*smallest, a);
    DeleteCells(a.p);
    return;
  }
  pool.free.push_back(a);
}

// Fills by doubling copies in cache-sized steps (much faster than storing one
// 32-byte value at a time).
void FillCells(Cell* p, size_t n, const Cell& c) {
  if (n == 0) return;
  p[0] = c;
  size_t done = 1;
  while (done < n) {
    // k never exceeds done, so the source [0, done) and destination [done, done + k) never
    // overlap. For n = 10, done goes 1, 2, 4, 8, 10.
    size_t k = std::min({done, n - done, size_t{256}});
    std::memcpy(static_cast<void*>(p + done), p, k * sizeof(Cell));
    done += k;
  }
}

}  // namespace

void Buffer::Allocate(size_t n) {
  // Only grows, and existing contents are not cleared. A growing call frees the old contents
  // before taking a new array; because n > cap_, the old array cannot be taken back.
  if (n <= cap_) return;
  GiveCells({cells_, cap_});
  CellArray a = TakeCells(n);
  cells_ = a.p;
  cap_ = a.cap;
}

Buffer::Buffer(int w, int h, Style fill) {
  // Negative sizes clamp to 0, which leaves null storage.
  w_ = std::max(w, 0);
  h_ = std::max(h, 0);
  Allocate(Size());
  FillCells(cells_, Size(), Cell::Blank(fill));
}

Buffer::Buffer(const Buffer& o) : w_(o.w_), h_(o.h_) {
  Allocate(Size());
  if (Size() > 0) std::memcpy(static_cast<void*>(cells_), o.cells_, Size() * sizeof(Cell));
}

Buffer::Buffer(Buffer&& o) noexcept : w_(o.w_), h_(o.h_), cells_(o.cells_), cap_(o.cap_) {
  o.w_ = o.h_ = 0;
  o.cells_ = nullptr;
  o.cap_ = 0;
}

Buffer& Buffer::operator=(const Buffer& o) {
  if (this != &o) {
    // Allocate runs before w_ and h_ change, so an array that is already big enough is reused.
    Allocate(o.Size());
    w_ = o.w_;
    h_ = o.h_;
    if (Size() > 0) std::memcpy(static_cast<void*>(cells_), o.cells_, Size() * sizeof(Cell));
  }
  return *this;
}

Buffer& Buffer::operator=(Buffer&& o) noexcept {
  if (this != &o) {
    // The old array goes back to the pool, and o is left as an empty 0x0 buffer.
    GiveCells({cells_, cap_});
    w_ = o.w_;
    h_ = o.h_;
    cells_ = o.cells_;
    cap_ = o.cap_;
    o.w_ = o.h_ = 0;
    o.cells_ = nullptr;
    o.cap_ = 0;
  }
  return *this;
}

Buffer::~Buffer() { GiveCells({cells_, cap_}); }

bool Buffer::operator==(const Buffer& o) const {
  // Only the w*h visible cells are compared; capacity is ignored.
  return w_ == o.w_ && h_ == o.h_ && std::equal(cells_, cells_ + Size(), o.cells_);
}

const Cell& Buffer::At(int x, int y) const {
  static const Cell kBlank{};
  if (!InBounds(x, y)) return kBlank;
  return Row(y)[x];
}

Cell& Buffer::At(int x, int y) {
  if (!InBounds(x, y)) {
    // Reset on each out-of-range call, so a write through this reference is lost and the next read
    // sees a default cell.
    scratch_ = Cell{};
    return scratch_;
  }
  return RowPtr(y)[x];
}

void Buffer::OpenSpan(int y, int x0, int x1) {
  Cell* row = RowPtr(y);
  // A continuation at x0 whose lead at x0-1 stays outside the span would be orphaned, so the lead
  // is blanked. A continuation at x1 loses its lead, which lies inside the span.
  if (x0 > 0 && x0 < w_ && row[x0].width == 0 && row[x0 - 1].width == 2)
    row[x0 - 1] = Cell::Blank(row[x0 - 1].style);
  if (x1 > 0 && x1 < w_ && row[x1].width == 0) row[x1] = Cell::Blank(row[x1].style);
}

void Buffer::CloseSpan(int y, int x0, int x1) {
  if (x0 >= x1) return;
  Cell* row = RowPtr(y);
  // Raw copies can bring in a continuation whose lead was not copied, or a lead whose continuation
  // was not copied; either becomes a blank.
  if (row[x0].width == 0) row[x0] = Cell::Blank(row[x0].style);
  if (row[x1 - 1].width == 2) row[x1 - 1] = Cell::Blank(row[x1 - 1].style);
}

namespace {

// Writes a cell of width 1, or 2 with its continuation, at x (x + width <= w),
// blanking the other halves of wide characters it cuts.
inline void PutCell(Cell* row, int w, int x, const Cell& c) {
  // Writing over a continuation blanks its lead. If the last cell covered (x, or x+1 for a wide
  // cell) is a lead, its continuation is blanked too.
  if (row[x].width == 0 && x > 0 && row[x - 1].width == 2) row[x - 1] = Cell::Blank(row[x - 1].style);
  int last = x + (c.width == 2 ? 1 : 0);
  if (row[last].width == 2 && last + 1 < w) row[last + 1] = Cell::Blank(row[last + 1].style);
  row[x] = c;
  if (c.width == 2) row[x + 1] = Cell{CellText(std::string_view()), 0, c.style};
}

}  // namespace

void Buffer::Set(int x, int y, const Cell& c) {
  if (!InBounds(x, y)) return;
  // A continuation, or a wide cell at the last column, is written as a blank with the same style.
  if (c.width == 0 || (c.width == 2 && x + 1 >= w_)) {
    PutCell(RowPtr(y), w_, x, Cell::Blank(c.style));
    return;
  }
  PutCell(RowPtr(y), w_, x, c);
}

int Buffer::PutText(int x, int y, std::string_view text, const Style& st, int maxWidth) {
  if (y < 0 || y >= h_) return 0;
  // The end column is computed in long so that x + maxWidth cannot overflow. For w_ = 80, x = 70
  // and maxWidth = 20, end is 80.
  long endL = maxWidth < 0 ? static_cast<long>(w_) : std::min<long>(w_, static_cast<long>(x) + maxWidth);
  int end = static_cast<int>(std::max<long>(endL, 0));
  Cell* row = RowPtr(y);
  int col = x;
  size_t i = 0;
  Cell cell{CellText(), 1, st};
  while (i < text.size() && col < end) {
    auto b = static_cast<unsigned char>(text[i]);
    Cluster c;
    // A printable byte is its own cluster unless the next byte is 0xCC or above; such a byte may
    // start a mark that joins it, so NextCluster decides.
    if (b >= 0x20 && b < 0x7F && (i + 1 >= text.size() || static_cast<unsigned char>(text[i + 1]) < 0xCC)) {
      c = Cluster{i, i + 1, 1, false, 1};
    } else {
      c = NextCluster(text, i);
    }
    i = c.end;
    if (c.width == 0) continue;  // nothing to attach to
    // Also covers clusters left of column 0. At x = -1, a wide character draws a blank only at
    // column 0.
    if (col + c.width > end || col < 0) {
      // A wide character cut by either edge leaves blanks in the visible part.
      for (int k = 0; k < c.width; ++k)
        if (col + k >= 0 && col + k < end) PutCell(row, w_, col + k, Cell::Blank(st));
      col += c.width;
      continue;
    }
    cell.width = static_cast<uint8_t>(c.width);
    if (c.replaced) {
      cell.text = kReplacementText;
      // Marks that followed the replaced code point stay with it while they fit.
      size_t marks = c.begin + c.leadLen;
      // Append keeps the marks only if all of them fit whole.
      if (marks < c.end) cell.text.Append(text.substr(marks, c.end - marks));
    } else {
      cell.text = text.substr(c.begin, c.end - c.begin);
    }
    PutCell(row, w_, col, cell);
    col += c.width;
  }
  // Counts cells advanced from x, including any off the left edge, capped at end. With x = -3 and
  // five single cells, the result is 5.
  return std::max(0, std::min(col, end) - x);
}

void Buffer::Fill(int x, int y, int w, int h, const Style& st) {
  int x0 = std::max(x, 0), x1 = std::min(x + w, w_);
  int y0 = std::max(y, 0), y1 = std::min(y + h, h_);
  // An empty row range needs no check because the loop simply does not run; blanks need no
  // CloseSpan.
  if (x0 >= x1) return;
  const Cell blank = Cell::Blank(st);
  for (int yy = y0; yy < y1; ++yy) {
    OpenSpan(yy, x0, x1);
    FillCells(RowPtr(yy) + x0, static_cast<size_t>(x1 - x0), blank);
  }
}

void Buffer::SetStyle(int x, int y, int w, int h, const Style& st) {
  int x0 = std::max(x, 0), x1 = std::min(x + w, w_);
  int y0 = std::max(y, 0), y1 = std::min(y + h, h_);
  for (int yy = y0; yy < y1; ++yy) {
    Cell* row = RowPtr(yy);
    for (int xx = x0; xx < x1; ++xx) row[xx].style = st;
    // Both halves of a wide character share one style.
    if (x0 > 0 && x0 < x1 && row[x0].width == 0) row[x0 - 1].style = st;
    if (x1 < w_ && x1 > x0 && row[x1].width == 0) row[x1].style = st;
  }
}

void Buffer::Blit(const Buffer& src, int x, int y) { BlitRect(src, 0, 0, src.w_, src.h_, x, y); }

void Buffer::BlitRect(const Buffer& src, int sx, int sy, int w, int h, int dx, int dy, const Style* inherit) {
  // Clip against the source.
  if (sx < 0) { w += sx; dx -= sx; sx = 0; }
  if (sy < 0) { h += sy; dy -= sy; sy = 0; }
  w = std::min(w, src.w_ - sx);
  h = std::min(h, src.h_ - sy);
  // Clip against this buffer.
  if (dx < 0) { w += dx; sx -= dx; dx = 0; }
  if (dy < 0) { h += dy; sy -= dy; dy = 0; }
  w = std::min(w, w_ - dx);
  h = std::min(h, h_ - dy);
  if (w <= 0 || h <= 0) return;
  for (int r = 0; r < h; ++r) {
    OpenSpan(dy + r, dx, dx + w);
    const Cell* from = src.Row(sy + r) + sx;
    Cell* to = RowPtr(dy + r) + dx;
    if (inherit == nullptr) {
      // memmove keeps this correct when src is this buffer and the rows overlap.
      std::memmove(static_cast<void*>(to), from, static_cast<size_t>(w) * sizeof(Cell));
    } else {
      for (int k = 0; k < w; ++k) {
        to[k] = from[k];
        if (to[k].style.fg.isDefault) to[k].style.fg = inherit->fg;
        if (to[k].style.bg.isDefault) to[k].style.bg = inherit->bg;
      }
    }
    CloseSpan(dy + r, dx, dx + w);
  }
}

void Buffer::Resize(int w, int h, const Style& fill) {
  if (w == w_ && h == h_) return;
  // Contents stay at the top left, new cells get fill, and the old array returns to the pool
  // through the move assignment.
  Buffer next(w, h, fill);
  next.Blit(*this, 0, 0);
  *this = std::move(next);
}

Buffer Buffer::Crop(int x, int y, int w, int h) const {
  int x0 = std::max(x, 0), y0 = std::max(y, 0);
  int x1 = std::min(x + w, w_), y1 = std::min(y + h, h_);
  // The output uses the default style and has a size of 0 when the clip is empty.
  Buffer out(std::max(x1 - x0, 0), std::max(y1 - y0, 0));
  out.BlitRect(*this, x0, y0, out.w_, out.h_, 0, 0);
  return out;
}

std::string Buffer::RowText(int y) const {
  std::string out;
  if (y < 0 || y >= h_) return out;
  const Cell* row = Row(y);
  for (int x = 0; x < w_; ++x)
    if (row[x].width != 0) out.append(row[x].text.view());
  return out;
}

std::string Buffer::PlainText() const {
  std::string out;
  for (int y = 0; y < h_; ++y) {
    if (y > 0) out.push_back('\n');
    out += RowText(y);
  }
  return out;
}

}  // namespace tui
