#pragma once
// Lexical path helpers. Local paths and remote (slash) paths follow the same
// rules on Linux; both names exist so callers say which kind they handle.
#include <string>
#include <string_view>

#include "core/error.h"

namespace core::path {

// Shortest equivalent path: "a//b/../c/." -> "a/c"; "" -> "."; "/.." -> "/".
std::string Clean(std::string_view p);
// Joins non-empty elements with "/" and cleans the result; all empty -> "".
std::string Join(std::string_view a, std::string_view b);
std::string Join(std::string_view a, std::string_view b, std::string_view c);
// Everything but the last element, cleaned: "/a/b" -> "/a", "a" -> ".", "/" -> "/".
std::string Dir(std::string_view p);
// Last element, trailing slashes removed: "/a/b/" -> "b", "" -> ".", "/" -> "/".
std::string Base(std::string_view p);
// Extension of the last element including the dot: "a.tar.gz" -> ".gz"; ".bashrc" -> ".bashrc".
std::string Ext(std::string_view p);
bool IsAbs(std::string_view p);
// targ expressed relative to base; fails when that cannot be done lexically.
Result<std::string> Rel(std::string_view base, std::string_view targ);
// Whether child equals parent or lies below it (lexically, after cleaning).
bool IsWithin(std::string_view parent, std::string_view child);

}  // namespace core::path

namespace core::localpath {
using core::path::Base;
using core::path::Clean;
using core::path::Dir;
using core::path::Ext;
using core::path::IsAbs;
using core::path::IsWithin;
using core::path::Join;
using core::path::Rel;
// Absolute form of p against the working directory, cleaned.
Result<std::string> Abs(std::string_view p);
// The user's home directory ($HOME, else the password database).
Result<std::string> HomeDir();
}  // namespace core::localpath

namespace core::slashpath {
using core::path::Base;
using core::path::Clean;
using core::path::Dir;
using core::path::Ext;
using core::path::IsAbs;
using core::path::IsWithin;
using core::path::Join;
using core::path::Rel;
}  // namespace core::slashpath
