#pragma once

#include <string>

namespace qubo {

// One library loaded at run time with dlopen(RTLD_NOW). Not copyable; the destructor closes a loaded
// library. One thread at a time uses an object.
class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  ~DynamicLibrary();

  // True when a library is loaded afterwards; a loaded object ignores a second call, even with
  // another path.
  bool load(const std::string& path);
  // dlsym on the library; null when nothing is loaded or the symbol is missing.
  void* getSymbol(const std::string& name) const;
  bool isLoaded() const { return handle_ != nullptr; }
  // False when nothing is loaded or dlclose fails (the library then stays loaded).
  bool unload();

 private:
  void* handle_ = nullptr;
};

}  // namespace qubo
