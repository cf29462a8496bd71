/*
 * Tests SealedLibraryLoader against real files. A sealed memfd must refuse every change and stay
 * close-on-exec. The bytes of zlib, taken from the file the process maps, must load and resolve a
 * symbol. Sealed bytes that are not a library, and an ordinary file's descriptor, must both be
 * refused with a reason in `error`.
 */
#include "platform/sealed_library_loader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "testing/temp_dir.h"

namespace zov::platform {
namespace {

// zlib as the process already maps it: a real library, read from disk by path.
std::string zlibBytes() {
  Dl_info info{};
  // RTLD_NOLOAD returns a handle only if zlib is already mapped; otherwise it is loaded normally.
  void* handle = dlopen("libz.so.1", RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) handle = dlopen("libz.so.1", RTLD_NOW);
  void* symbol = handle != nullptr ? dlsym(handle, "zlibVersion") : nullptr;
  // dladdr gives the path of the object that holds zlibVersion, so the bytes read are those the
  // loader actually chose. Any failure yields an empty string, which the tests assert against.
  if (symbol == nullptr || dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return {};
  return zov::testing::readFile(info.dli_fname);
}

TEST(SealedLibraryLoader, SealedCopyCannotBeChanged) {
  std::string error;
  UniqueFd fd = SealedLibraryLoader::seal("library bytes", &error);
  ASSERT_TRUE(fd) << error;
  // The write seal refuses pwrite, the shrink and grow seals refuse both truncations, and the
  // write seal also refuses a writable shared mapping.
  EXPECT_LT(pwrite(fd.get(), "X", 1, 0), 0);
  EXPECT_NE(ftruncate(fd.get(), 0), 0);
  EXPECT_NE(ftruncate(fd.get(), 100), 0);
  EXPECT_EQ(mmap(nullptr, 13, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0), MAP_FAILED);
  EXPECT_NE(fcntl(fd.get(), F_ADD_SEALS, 0), 0);  // no seal may be removed or added
  char back[32] = {};
  // 13 is the length of "library bytes". The buffer is zeroed, so EXPECT_STREQ finds a terminator
  // after it.
  ASSERT_EQ(pread(fd.get(), back, sizeof back, 0), 13);
  EXPECT_STREQ(back, "library bytes");
  EXPECT_TRUE(fcntl(fd.get(), F_GETFD) & FD_CLOEXEC);
}

TEST(SealedLibraryLoader, LoadsARealLibraryFromItsBytes) {
  std::string bytes = zlibBytes();
  ASSERT_FALSE(bytes.empty());
  std::string error;
  UniqueFd fd = SealedLibraryLoader::seal(bytes, &error);
  ASSERT_TRUE(fd) << error;
  void* handle = SealedLibraryLoader::open(fd.get(), RTLD_NOW | RTLD_LOCAL, &error);
  ASSERT_NE(handle, nullptr) << error;
  using Version = const char* (*)();
  auto version = reinterpret_cast<Version>(dlsym(handle, "zlibVersion"));
  ASSERT_NE(version, nullptr);
  EXPECT_NE(std::string(version()), "");
  dlclose(handle);
}

TEST(SealedLibraryLoader, RefusesJunkAndUnsealedDescriptors) {
  std::string error;
  UniqueFd junk = SealedLibraryLoader::seal("not an ELF object", &error);
  ASSERT_TRUE(junk) << error;
  // Junk passes the seal check because seal made it, so the refusal comes from dlopen, and `error`
  // carries dlerror's text.
  EXPECT_EQ(SealedLibraryLoader::open(junk.get(), RTLD_NOW, &error), nullptr);
  EXPECT_FALSE(error.empty());

  // A file that anyone could still change is not loaded through this path.
  zov::testing::TempDir dir;
  zov::testing::writeFile(dir / "lib.so", zlibBytes());
  UniqueFd plain(open((dir / "lib.so").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(plain);
  error.clear();
  // The plain file lacks the four required seals (F_GET_SEALS may fail outright on it), so open
  // refuses it before dlopen is ever called.
  EXPECT_EQ(SealedLibraryLoader::open(plain.get(), RTLD_NOW, &error), nullptr);
  EXPECT_EQ(error, "not a sealed copy");
}

}  // namespace
}  // namespace zov::platform
