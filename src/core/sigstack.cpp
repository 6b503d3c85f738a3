#include "core/sigstack.h"

#include <signal.h>
#include <sys/mman.h>

#include <cstddef>

namespace core {

namespace {

// Room for a handler that writes a few bytes and restores the terminal, and
// for a sanitizer's report chained after it.
constexpr size_t kSignalStackSize = 64 * 1024;

struct ThreadSignalStack {
  void* mem = nullptr;
  ~ThreadSignalStack() {
    if (!mem) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(mem, kSignalStackSize);
  }
};

thread_local ThreadSignalStack t_stack;

}  // namespace

void EnsureSignalStack() {
  if (t_stack.mem) return;
  stack_t cur{};
  if (sigaltstack(nullptr, &cur) == 0 && !(cur.ss_flags & SS_DISABLE)) return;
  void* mem = mmap(nullptr, kSignalStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mem == MAP_FAILED) return;
  stack_t ss{};
  ss.ss_sp = mem;
  ss.ss_size = kSignalStackSize;
  if (sigaltstack(&ss, nullptr) != 0) {
    munmap(mem, kSignalStackSize);
    return;
  }
  t_stack.mem = mem;
}

}  // namespace core
