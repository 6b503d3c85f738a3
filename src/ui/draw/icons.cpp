#include "ui/draw/icons.h"

#include "core/process.h"
#include "core/text.h"

namespace ui {

std::string_view entryIcon(bool nerd, const vfs::Entry& e) {
  std::string_view c = e.Category();
  if (c == "text") return nerd ? "\U000F0219" : "[T]";
  if (c == "image") return nerd ? "\U000F02E9" : "[I]";
  if (c == "config") return nerd ? "\uE615" : "[C]";
  if (c == "parent") return nerd ? "\u21A9" : "<-";
  if (c == "remote") return nerd ? "\U000F048B" : "[SV]";
  if (c == "archive") return nerd ? "\uF410" : "[A]";
  if (c == "directory") return nerd ? "\uF07B" : "[D]";
  if (c == "executable") return nerd ? "\U000F018D" : "[X]";
  return nerd ? "\U000F0214" : "[F]";
}

tui::Color entryColor(const vfs::Entry& e, const Colors& p) {
  std::string_view cat = e.Category();
  const tui::Color* c = &p.BinaryFile;
  if (cat == "directory" || cat == "parent")
    c = &p.Folder;
  else if (cat == "text")
    c = &p.TextFile;
  else if (cat == "config")
    c = &p.ConfigFile;
  else if (cat == "image")
    c = &p.ImageFile;
  else if (cat == "executable" || cat == "remote")
    c = &p.ExecFile;
  return *c;
}

IconMode resolveIconMode(std::string_view setting) {
  std::string s = core::ToLower(core::TrimSpace(setting));
  if (s == "ascii") return {false, "Icon mode: ASCII"};
  if (!s.empty() && s != "auto") return {true, ""};
  const std::string fcList = core::FindTool("fc-list");
  if (fcList.empty()) return {true, ""};
  auto out = core::RunCapture({fcList, ":", "family"});
  if (!out) return {true, ""};
  if (!core::Contains(core::ToLower(*out), "nerd font"))
    return {false, "Nerd Font not found: using ASCII icons"};
  return {true, ""};
}

}  // namespace ui
