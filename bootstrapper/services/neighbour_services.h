#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bootstrapper/services/dictionary.h"
#include "bootstrapper/services/ets_helper.h"
#include "bootstrapper/services/ipc_wrapper.h"
#include "bootstrapper/services/view_mediator.h"
#include "bootstrapper/services/window_application.h"
#include "bootstrapper/services/zor_client.h"

// The services of the neighbouring subsystems that the core calls: the window, the desktop-client
// channel and helper handshake, analytics, the secure store and localisation. One record holds them
// all. `defaultNeighbourServices` (neighbour_services.cpp) is the one place where the real
// subsystems are plugged in; a service whose subsystem is not there is "absent" and reports its
// absence (a view that shows nothing, a channel that cannot open, a store that cannot be read).
//
// Tests replace the record with fakes. Replace it only while no workflow thread runs; readers get
// a snapshot that stays valid while they hold it.
struct NeighbourServices {
  std::function<std::unique_ptr<ViewMediator>()> makeViewMediator;
  std::function<std::unique_ptr<WindowApplication>()> makeWindowApplication;
  std::function<std::unique_ptr<ZORClient>()> makeZorClient;
  std::function<std::unique_ptr<Dictionary>()> makeDictionary;
  std::function<int(std::vector<std::string>&)> selectBestLocale;
  std::function<std::unique_ptr<CommBridgeImpl>()> makeHelperBridge;
  std::shared_ptr<IPCWrapper> ipcWrapper;
  std::shared_ptr<ETSHelper> etsHelper;
};

// The services built from the subsystems present in this build.
NeighbourServices defaultNeighbourServices();
// Every service absent.
NeighbourServices absentNeighbourServices();

// The current record (the default one until replaced).
std::shared_ptr<const NeighbourServices> neighbourServices();
// Replaces the current record; returns the previous one.
std::shared_ptr<const NeighbourServices> installNeighbourServices(NeighbourServices services);
