#pragma once
// The progress dialog of running jobs.
#include <string_view>

#include "tui/cell.h"
#include "ui/draw/styles.h"
#include "ui/jobs/jobs.h"

namespace ui {

// The progress dialog of a running job; `a` is the dialog width.
tui::Block renderProgressModal(int a, const Job& job, const Styles& s);

tui::Block renderProgressStatLine(std::string_view label, std::string_view value, int w, const Colors& p);
tui::Block renderProgressBarLine(int w, double f, const Colors& p);
tui::Block renderProgressBar(int b, double f, const Colors& p);
tui::Block renderProgressPercentLine(int w, double f, const Colors& p);

}  // namespace ui
