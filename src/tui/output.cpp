/*
 * Keeps one process-wide sink behind a mutex; WriteToTerminal copies it under the lock and calls
 * the copy after releasing it.
 */
#include "tui/output.h"

#include <mutex>
#include <utility>

namespace tui {

namespace {
std::mutex g_mu;
TerminalSink g_sink;
}  // namespace

void WriteToTerminal(std::string bytes) {
  TerminalSink sink;
  {
    std::lock_guard lk(g_mu);
    sink = g_sink;
  }
  if (sink) sink(std::move(bytes));
}

TerminalSink SetTerminalSink(TerminalSink sink) {
  std::lock_guard lk(g_mu);
  return std::exchange(g_sink, std::move(sink));
}

}  // namespace tui
