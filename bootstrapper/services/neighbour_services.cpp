/*
 * Keeps one process-wide record of the neighbouring subsystems' services behind a mutex, and
 * routes the static factories and singletons (IPCWrapper, ETSHelper, ZORClient, Dictionary,
 * selectBestLocale) through it. Readers take a shared_ptr copy of the record under the lock, so a
 * snapshot stays alive while it is held even after installNeighbourServices swaps in another
 * record. Each routed call reads the record anew, so a replacement takes over from the next call
 * on.
 */
#include "bootstrapper/services/neighbour_services.h"

#include <atomic>
#include <mutex>

#include "bootstrapper/services/absent_services.h"
#include "bootstrapper/services/windowless_view_mediator.h"
#include "bootstrapper/services/windowless_window_application.h"
#include "localisation/localised_dictionary.h"

namespace {

// A function-local static, so the mutex exists before its first caller whatever the order of
// static initialisation across files.
std::mutex& servicesMutex() {
  static std::mutex mutex;
  return mutex;
}

// Built from defaultNeighbourServices on first use, not when the program loads.
std::shared_ptr<const NeighbourServices>& currentServices() {  // guarded by servicesMutex()
  static std::shared_ptr<const NeighbourServices> services =
      std::make_shared<const NeighbourServices>(defaultNeighbourServices());
  return services;
}

}  // namespace

NeighbourServices absentNeighbourServices() {
  NeighbourServices services;
  services.makeViewMediator = [] { return std::make_unique<WindowlessViewMediator>(); };
  services.makeWindowApplication = [] { return std::make_unique<WindowlessWindowApplication>(); };
  services.makeZorClient = [] { return std::make_unique<AbsentZorClient>(); };
  // An empty pointer, so Dictionary::create yields null while localisation is absent.
  services.makeDictionary = [] { return std::unique_ptr<Dictionary>(); };
  services.selectBestLocale = [](std::vector<std::string>&) { return 0; };
  services.makeHelperBridge = [] { return std::make_unique<CommBridgeImpl>(); };
  services.ipcWrapper = std::make_shared<AbsentIpcWrapper>();
  services.etsHelper = std::make_shared<AbsentEtsHelper>();
  return services;
}

// The subsystems plug in here as they arrive: replace an absent service by the real one.
NeighbourServices defaultNeighbourServices() {
  NeighbourServices services = absentNeighbourServices();
  services.makeDictionary = [] { return vornik::makeLocalisedDictionary(); };
  services.selectBestLocale = [](std::vector<std::string>& locales) { return vornik::selectUiLocale(locales); };
  return services;
}

std::shared_ptr<const NeighbourServices> neighbourServices() {
  std::lock_guard<std::mutex> lock(servicesMutex());
  return currentServices();
}

std::shared_ptr<const NeighbourServices> installNeighbourServices(NeighbourServices services) {
  auto replacement = std::make_shared<const NeighbourServices>(std::move(services));
  std::lock_guard<std::mutex> lock(servicesMutex());
  // The new record is made before locking, so the lock covers only the swap; after the swap,
  // replacement holds the previous record.
  std::swap(currentServices(), replacement);
  return replacement;
}

IPCWrapper& IPCWrapper::getInstance() { return *neighbourServices()->ipcWrapper; }

int launchHelper() { return IPCWrapper::getInstance().launchHelper(); }
void sendReinit() { IPCWrapper::getInstance().sendReinit(); }
void closeHelperChannel() { IPCWrapper::getInstance().closeHelperChannel(); }

ETSHelper& ETSHelper::getInstance() { return *neighbourServices()->etsHelper; }
// Shuts down whichever helper the current record holds.
void ETSHelper::destroyInstance() { getInstance().shutdown(); }

std::unique_ptr<ZORClient> ZORClient::create() { return neighbourServices()->makeZorClient(); }

std::unique_ptr<Dictionary> Dictionary::create() { return neighbourServices()->makeDictionary(); }

int selectBestLocale(std::vector<std::string>& locales) {
  return neighbourServices()->selectBestLocale(locales);
}
