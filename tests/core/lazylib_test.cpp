/*
 * Checks core::LazyLibrary and the wrappers DUET_LAZY_FUNCTION defines. A call into a library that
 * cannot be loaded returns the declared failure value, here -1, from every one of eight threads,
 * and Error() names the library. With libz present, the call reaches its real zlibVersion, and
 * Symbol gives null for an absent name.
 */
#include "core/lazylib.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <thread>
#include <vector>

// Stand-ins for a library's header: one function of a library that is not
// installed, and zlib's version (core_tests does not link zlib).
extern "C" int duet_probe_twice(int x);

namespace {
// constinit makes these static objects constant-initialized, so they exist before any dynamic
// initializer could call a wrapper.
constinit core::LazyLibrary missing("libduet-probe-missing.so.1");
constinit core::LazyLibrary zlib("libz.so.1");
}  // namespace

extern "C" {
DUET_LAZY_FUNCTION(missing, -1, int, duet_probe_twice, (int x), (x))
DUET_LAZY_FUNCTION(zlib, nullptr, const char*, zlibVersion, (), ())
}

namespace {

TEST(LazyLibrary, AMissingLibraryFailsEveryCallWithItsName) {
  std::vector<std::thread> callers;
  std::vector<int> got(8, 0);
  for (size_t i = 0; i < got.size(); i++) callers.emplace_back([&, i] { got[i] = duet_probe_twice(21); });
  for (auto& t : callers) t.join();
  for (int g : got) EXPECT_EQ(g, -1);
  EXPECT_NE(missing.Error().find("libduet-probe-missing.so.1"), std::string::npos) << missing.Error();
  EXPECT_EQ(missing.Symbol("duet_probe_twice"), nullptr);
}

TEST(LazyLibrary, APresentLibraryForwardsToTheRealFunction) {
  const char* v = zlibVersion();
  ASSERT_NE(v, nullptr) << zlib.Error();
  EXPECT_EQ(std::string(v), ZLIB_VERSION);
  EXPECT_EQ(zlib.Error(), "");
  EXPECT_EQ(zlib.Symbol("no_such_function_in_zlib"), nullptr);
}

}  // namespace
