/*
 * Wraps dlopen, dlsym and dlclose around one handle, which is null exactly when nothing is loaded.
 */
#include "foundation/loader/dynamic_library.h"

#include <dlfcn.h>

namespace qubo {

DynamicLibrary::~DynamicLibrary() {
  if (handle_ != nullptr) ::dlclose(handle_);
  handle_ = nullptr;
}

bool DynamicLibrary::load(const std::string& path) {
  if (handle_ != nullptr) return true;
  // RTLD_NOW resolves every undefined symbol here, so a library with an unresolved dependency
  // fails to load rather than at a first call.
  handle_ = ::dlopen(path.c_str(), RTLD_NOW);
  return handle_ != nullptr;
}

void* DynamicLibrary::getSymbol(const std::string& name) const {
  if (handle_ == nullptr) return nullptr;
  return ::dlsym(handle_, name.c_str());
}

bool DynamicLibrary::unload() {
  if (handle_ == nullptr || ::dlclose(handle_) != 0) return false;
  handle_ = nullptr;
  return true;
}

}  // namespace qubo
