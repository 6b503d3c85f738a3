/*
 * Gives each test a fresh temporary root with home and work directories, makes work the current
 * directory and points HOME at home. Environment changes go through setEnv, which records each
 * variable's first value so TearDown can restore it. TearDown also returns to the old working
 * directory and deletes the root. write, read and modeOf are small file helpers for the tests.
 */
#pragma once
// A private home, working directory and environment for each test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/file.h"

namespace testenv {

class EnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "duet-cfg-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so the template must be a writable buffer.
    root_ = mkdtemp(tmpl.data());
    home = root_ + "/home";
    work = root_ + "/work";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(work);
    oldCwd_ = std::filesystem::current_path();
    std::filesystem::current_path(work);
    setEnv("HOME", home);
    setEnv("XDG_CONFIG_HOME", std::nullopt);
    setEnv("TMPDIR", std::nullopt);
  }
  void TearDown() override {
    std::filesystem::current_path(oldCwd_);
    for (auto& [k, v] : saved_) {
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
    std::filesystem::remove_all(root_);
  }
  void setEnv(const std::string& k, std::optional<std::string> v) {
    // Only the first change to each variable is recorded, so repeated calls still restore the
    // value from before the test.
    if (!saved_.contains(k)) {
      const char* old = ::getenv(k.c_str());
      saved_[k] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (v) ::setenv(k.c_str(), v->c_str(), 1);
    else ::unsetenv(k.c_str());
  }
  static void write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(core::WriteFileAtomic(path, text, 0644));
  }
  static std::string read(const std::string& path) {
    auto r = core::ReadFile(path);
    // A failed read returns the error text in angle brackets, so a comparison fails and shows the
    // reason.
    return r ? *r : std::string("<") + r.error().Message() + ">";
  }
  static unsigned modeOf(const std::string& path) {
    return static_cast<unsigned>(std::filesystem::status(path).permissions());
  }

  std::string home, work;

 private:
  std::string root_;
  std::filesystem::path oldCwd_;
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace testenv
