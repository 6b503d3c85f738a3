#pragma once
// Cutting text to a number of terminal cells, with "…" where text was removed.
// Cuts fall between characters, never inside one, with the screen's own width rules.
#include <string>
#include <string_view>

namespace ui {

int cellWidth(std::string_view s);

std::string trimToWidthRight(std::string_view s, int n);  // longest prefix of at most n cells
std::string trimToWidthLeft(std::string_view s, int n);   // longest suffix of at most n cells
std::string truncateRight(std::string_view s, int n);
std::string truncateMiddle(std::string_view s, int n);
std::string truncateForColumn(std::string_view s, int n, bool alignRight);
std::string smartPath(std::string_view s, int width);
std::string compactPath(std::string_view text, std::string_view mode);

// s with its line breaks drawn as the replacement character: a name holding
// one must not split the lines of a dialog it is put into.
std::string oneLine(std::string_view s);

// A host entry's label ("web   (ann@srv:2222)") in at most n cells: the
// padding goes first, then the middle of the user, of the address, then the
// end of the name; the port and the parentheses always stay.
std::string cutHostLabel(std::string_view label, int n);

// s padded with blanks (or cut) to exactly n cells.
std::string padRight(std::string_view s, int n);
std::string padLeft(std::string_view s, int n);

}  // namespace ui
