#pragma once
// Running a command's function so that an exception it throws becomes an
// error message (or a log line) instead of the end of the process. Shared by
// the loop and the headless runner.
#include <exception>
#include <optional>
#include <type_traits>

#include "core/error.h"
#include "core/log.h"
#include "tui/cmd.h"
#include "tui/events.h"

namespace tui {

// The error for the exception being handled: "background task failed: <what>".
core::Error CurrentTaskError();

// What the model gets when a task failed: TaskErrorMsg when its message type
// can hold one; otherwise the error is logged and nothing is delivered.
template <class Msg>
std::optional<Msg> TaskFailure(const core::Error& e) {
  if constexpr (std::is_constructible_v<Msg, TaskErrorMsg>) {
    return Msg(TaskErrorMsg{e});
  } else {
    core::Log("[ERROR] %s", e.Message());
    return std::nullopt;
  }
}

// Func / Tick: the message (if any), or the failure's.
template <class Msg>
std::optional<Msg> RunGuarded(const Cmd<Msg>& c) {
  try {
    return c.RunMaybe();
  } catch (...) {
    return TaskFailure<Msg>(CurrentTaskError());
  }
}

// Spawn: nothing, or the failure's message.
template <class Msg>
std::optional<Msg> WorkGuarded(const Cmd<Msg>& c) {
  try {
    c.RunWork();
    return std::nullopt;
  } catch (...) {
    return TaskFailure<Msg>(CurrentTaskError());
  }
}

}  // namespace tui
