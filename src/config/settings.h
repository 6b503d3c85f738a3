#pragma once
// Every key of the configuration file in one table: where it lives in the
// record, its default and one line saying what it does. Defaults, reading,
// writing, -dump-config and the configuration reference all walk this table,
// so none of them can leave a key out or disagree about a default.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "config/config.h"

namespace config {

struct Setting {
  using Str = std::string& (*)(Config&);
  using Bool = bool& (*)(Config&);
  using Int = int& (*)(Config&);
  using Int64 = int64_t& (*)(Config&);
  using Field = std::variant<Str, Bool, Int, Int64>;
  using Value = std::variant<std::string_view, bool, int64_t>;

  std::string_view Table;  // dotted: "browser.sort"
  std::string_view Key;
  Field Where;
  Value Default;
  std::string_view Doc;  // one sentence, shown in -dump-config and the reference

  // "browser.sort.by"
  std::string Name() const { return std::string(Table) + "." + std::string(Key); }
  // "string", "boolean" or "integer"
  std::string_view TypeName() const;
  // The value held in cfg, written as a TOML value.
  std::string ValueText(const Config& cfg) const;
};

// Record order: the order the file is written in.
std::span<const Setting> Settings();

// The default configuration as a TOML document with a comment above every key.
std::string DumpDefaults();

}  // namespace config
