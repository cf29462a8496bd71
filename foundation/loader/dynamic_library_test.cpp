/*
 * Tests DynamicLibrary against small fixture libraries whose paths the build passes in as
 * ZOV_FIXTURE_* macros; each fixture exports fixture_name, which returns its own name, and
 * fixture_add. Whether a library is still mapped is checked from outside the object with
 * RTLD_NOLOAD, so the object under test cannot hide a library it left open.
 */
#include "foundation/loader/dynamic_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "testing/temp_dir.h"

namespace zov::testing {
namespace {

using NameFunction = const char* (*)();
using AddFunction = int (*)(int, int);

// RTLD_NOLOAD yields a handle only for a library already in the process and never loads one, so
// asking changes nothing.
bool isInProcess(const char* path) {
  void* handle = ::dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  ::dlclose(handle);  // drops the reference that RTLD_NOLOAD added
  return true;
}

// Empty when the symbol is missing, so the comparison fails instead of calling through null.
std::string nameOf(const qubo::DynamicLibrary& library) {
  auto name = reinterpret_cast<NameFunction>(library.getSymbol("fixture_name"));
  return name == nullptr ? "" : name();
}

TEST(DynamicLibrary, LoadsALibraryAndFindsItsSymbols) {
  qubo::DynamicLibrary library;
  EXPECT_FALSE(library.isLoaded());
  EXPECT_EQ(library.getSymbol("fixture_add"), nullptr) << "nothing loaded yet";
  ASSERT_TRUE(library.load(ZOV_FIXTURE_PLIST));
  EXPECT_TRUE(library.isLoaded());
  auto add = reinterpret_cast<AddFunction>(library.getSymbol("fixture_add"));
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(2, 3), 5);
  EXPECT_EQ(nameOf(library), "zov_fixture_plist");
  EXPECT_EQ(library.getSymbol("no_such_symbol"), nullptr);
  // kInfo is static in the fixture source, so it has no dynamic symbol for dlsym to find.
  EXPECT_EQ(library.getSymbol("kInfo"), nullptr) << "a hidden symbol";
}

TEST(DynamicLibrary, SecondLoadKeepsTheFirstLibraryEvenForAnotherPath) {
  qubo::DynamicLibrary library;
  ASSERT_TRUE(library.load(ZOV_FIXTURE_PLIST));
  EXPECT_TRUE(library.load(ZOV_FIXTURE_KEYVALUE));
  EXPECT_EQ(nameOf(library), "zov_fixture_plist");
  EXPECT_FALSE(isInProcess(ZOV_FIXTURE_KEYVALUE));
}

TEST(DynamicLibrary, UnloadClosesTheLibraryOnce) {
  qubo::DynamicLibrary library;
  EXPECT_FALSE(library.unload()) << "nothing loaded";
  ASSERT_TRUE(library.load(ZOV_FIXTURE_KEYVALUE));
  EXPECT_TRUE(library.unload());
  EXPECT_FALSE(library.isLoaded());
  EXPECT_FALSE(isInProcess(ZOV_FIXTURE_KEYVALUE));
  EXPECT_EQ(library.getSymbol("fixture_add"), nullptr);
  EXPECT_FALSE(library.unload());
  EXPECT_TRUE(library.load(ZOV_FIXTURE_PLAIN)) << "an unloaded object loads again";
  EXPECT_EQ(nameOf(library), "zov_fixture_plain");
}

TEST(DynamicLibrary, DestructorClosesTheLibrary) {
  {
    qubo::DynamicLibrary library;
    ASSERT_TRUE(library.load(ZOV_FIXTURE_PLAIN));
    EXPECT_TRUE(isInProcess(ZOV_FIXTURE_PLAIN));
  }
  // Checked once the scope has closed: nothing else in this test keeps the plain fixture open, so
  // only the destructor can have closed it.
  EXPECT_FALSE(isInProcess(ZOV_FIXTURE_PLAIN));
}

TEST(DynamicLibrary, WhatIsNotALibraryDoesNotLoad) {
  TempDir dir;
  writeFile(dir / "text.dylib", "not a library");
  // A missing file, a file that is not a shared object, and a folder: each fails in dlopen and
  // leaves the handle null.
  for (const std::string& path : {dir / "missing.dylib", dir / "text.dylib", dir.path()}) {
    qubo::DynamicLibrary library;
    EXPECT_FALSE(library.load(path)) << path;
    EXPECT_FALSE(library.isLoaded()) << path;
  }
}

}  // namespace
}  // namespace zov::testing
