/*
 * Loads installer engine libraries only after their signature checks, either once for the whole
 * process or briefly for one query. PIMHelperInterface maps one engine under libraryMutex_ in
 * bindFunctions, preferring a copy handed over by keepVerified, and then resolves whichever entry
 * points are still null; reset clears them and unmaps the library. The installed-packages queries
 * instead load a short-lived engine through EngineQuery and splice the older manager's list into
 * the product's XML just before its closing root tag.
 */
#include "bootstrapper/pim_helper_interface.h"

#include <dlfcn.h>

#include "bootstrapper/bootstrapper_utils.h"
#include "foundation/codesign/verified_library.h"

namespace {

constexpr const char* kDeclarationStart = "<?xml";
constexpr const char* kDeclarationEnd = "?>";
constexpr const char* kRootOpen = "<package_installation_info>";
constexpr const char* kRootClose = "</package_installation_info>";
constexpr const char* kMergedOpen = "<NXDC_Package_Installation_Info>";
constexpr const char* kMergedClose = "</NXDC_Package_Installation_Info>";

// Returns null when the library lacks the name, so callers check each result before use.
template <typename Fn>
Fn symbol(void* handle, const char* name) {
  return reinterpret_cast<Fn>(::dlsym(handle, name));
}

// One engine loaded for one query, with its library reference; both released on every path.
class EngineQuery {
 public:
  // The reference is freed through the library's own function, so this must run before dlclose
  // unmaps that code; a reference is held only when creation succeeded.
  ~EngineQuery() {
    if (reference_ != nullptr && freeReference_ != nullptr) freeReference_(&reference_);
    if (handle_ != nullptr) ::dlclose(handle_);
  }

  // Loads `folder`/`core`/TavixPIM.dylib (signature checked) and asks it for the installed packages
  // of `folder`; true with the engine's text copied into `text`.
  bool run(const std::string& folder, const char* core, std::string& text) {
    const std::string path = folder + "/" + core + "/" + PIM_ENGINE_FILE_NAME;
    auto verified = qubo::VerifiedLibrary::verify(path);
    if (!verified) return false;
    handle_ = verified->load(RTLD_NOW);
    if (handle_ == nullptr) return false;
    auto create = symbol<PIMCreateLibraryRefFn>(handle_, PIM_CREATE_LIBRARY_REF_SYMBOL);
    freeReference_ = symbol<PIMFreeLibraryRefFn>(handle_, PIM_FREE_LIBRARY_REF_SYMBOL);
    auto info = symbol<PIMGetInstalledPackagesInfoFn>(handle_, PIM_GET_INSTALLED_PACKAGES_INFO_SYMBOL);
    if (create == nullptr || freeReference_ == nullptr || info == nullptr) return false;
    void* reference = nullptr;
    // reference_ is set only after create succeeds, so the destructor never frees a reference the
    // engine did not give.
    if (create(&reference, folder.c_str()) != 0) return false;
    reference_ = reference;
    char* xml = nullptr;
    if (info(reference_, &xml) != 0 || xml == nullptr) return false;
    // The text belongs to the reference; it is copied and never handed back.
    text = xml;
    return true;
  }

 private:
  void* handle_ = nullptr;
  void* reference_ = nullptr;
  PIMFreeLibraryRefFn freeReference_ = nullptr;
};

// The manager's list as a section of the client's: the text inside its root element, wrapped in
// NXDC_Package_Installation_Info. False when the text has no XML declaration or no root element.
bool managerSection(const std::string& managerText, std::string& section) {
  const size_t start = managerText.find(kDeclarationStart);
  if (start == std::string::npos) return false;
  // The declaration's end is searched after its start, so a stray "?>" in front cannot cut the text.
  const size_t end = managerText.find(kDeclarationEnd, start);
  if (end == std::string::npos) return false;
  // Cuts the declaration out and keeps what came before it. For example, '<?xml
  // version="1.0"?><package_installation_info>X</package_installation_info>' leaves the bare root
  // element, and the section becomes
  // '<NXDC_Package_Installation_Info>X</NXDC_Package_Installation_Info>'.
  const std::string rest = managerText.substr(0, start) + managerText.substr(end + 2);
  const size_t open = rest.find(kRootOpen);
  const size_t close = rest.find(kRootClose);
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  const size_t inner = open + std::char_traits<char>::length(kRootOpen);
  section = std::string(kMergedOpen) + rest.substr(inner, close - inner) + kMergedClose;
  return true;
}

}  // namespace

PIMHelperInterface* PIMHelperInterface::getInstance() {
  static PIMHelperInterface instance;
  return &instance;
}

PIMHelperInterface::~PIMHelperInterface() { reset(); }

bool PIMHelperInterface::bindFunctions(const std::string& libraryPath) {
  std::lock_guard<std::mutex> lock(libraryMutex_);
  if (handle_ == nullptr) {
    // A kept copy is taken only for the same path, and this attempt consumes it even when its load
    // fails; otherwise the file is checked afresh.
    std::unique_ptr<qubo::VerifiedLibrary> verified =
        kept_ != nullptr && kept_->path() == libraryPath ? std::move(kept_) : qubo::VerifiedLibrary::verify(libraryPath);
    if (!verified) return false;
    void* handle = verified->load(RTLD_NOW);
    if (handle == nullptr) return false;
    library_ = std::move(verified);
    handle_ = handle;
  }
  // Each entry point is looked up only while it is null, so a later call after a partial failure
  // resolves just the ones still missing.
  if (pim_startWorkflow.load() == nullptr) {
    pim_startWorkflow = symbol<PIMStartWorkflowFn>(handle_, PIM_START_WORKFLOW_SYMBOL);
    if (pim_startWorkflow.load() == nullptr) return false;
  }
  if (pim_getInstalledPackagesInfo.load() == nullptr) {
    pim_getInstalledPackagesInfo =
        symbol<PIMGetInstalledPackagesInfoFn>(handle_, PIM_GET_INSTALLED_PACKAGES_INFO_SYMBOL);
    if (pim_getInstalledPackagesInfo.load() == nullptr) return false;
  }
  if (pim_getInstallStatus.load() == nullptr) {
    pim_getInstallStatus = symbol<PIMGetInstallStatusFn>(handle_, PIM_GET_INSTALL_STATUS_SYMBOL);
    if (pim_getInstallStatus.load() == nullptr) return false;
  }
  if (pim_freeString.load() == nullptr) {
    pim_freeString = symbol<PIMFreeStringFn>(handle_, PIM_FREE_STRING_SYMBOL);
    if (pim_freeString.load() == nullptr) return false;
  }
  return true;
}

void PIMHelperInterface::keepVerified(std::unique_ptr<qubo::VerifiedLibrary> library) {
  std::lock_guard<std::mutex> lock(libraryMutex_);
  kept_ = std::move(library);
}

void PIMHelperInterface::reset() {
  std::lock_guard<std::mutex> lock(libraryMutex_);
  unload();
}

// Callers hold libraryMutex_. The entry points are cleared before the handle is closed, so none of
// them is left pointing into unmapped code.
void PIMHelperInterface::unload() {
  pim_startWorkflow = nullptr;
  pim_getInstallStatus = nullptr;
  pim_freeString = nullptr;
  pim_getInstalledPackagesInfo = nullptr;
  if (handle_ != nullptr) ::dlclose(handle_);
  handle_ = nullptr;
  library_.reset();
  kept_.reset();
}

bool queryPimInstalledPackages(const std::string& managerFolder, std::string& text) {
  EngineQuery query;
  std::string answer;
  // The older manager's engine uses a lowercase "core" folder; text is assigned only once the
  // query has succeeded.
  if (!query.run(managerFolder, "core", answer)) return false;
  text = answer;
  return true;
}

bool getInstalledPackagesInfoFromPIM(const std::string& productFolder, std::string& text, bool merge) {
  std::string managerText;
  if (merge) {
    std::string managerFolder;
    // A missing support folder or a failed manager query leaves managerText empty, which
    // managerSection rejects, so a merged query fails instead of returning the product list alone.
    // The manager's engine is already unloaded before the product's engine loads.
    if (getPtvSupportFolder(managerFolder)) queryPimInstalledPackages(managerFolder, managerText);
  }
  if (productFolder.empty()) return false;
  EngineQuery query;
  std::string main;
  if (!query.run(productFolder, "Core", main)) return false;
  std::string section;
  if (merge && !managerSection(managerText, section)) return false;
  // The first closing root tag is the splice point, and anything after it, such as a trailing
  // comment, is dropped. With merge off, section is empty, so the result is the product text up to
  // and including that tag.
  const size_t close = main.find(kRootClose);
  if (close == std::string::npos) return false;
  text = main.substr(0, close) + section + kRootClose;
  return true;
}
