/*
 * Installs a copy of the current neighbour services with two factories replaced:
 * WindowViewMediator, and InstallerWindowApplication around a copy of openWindow.
 */
#include "ui/core/window_services.h"

#include <memory>

#include "bootstrapper/services/neighbour_services.h"
#include "ui/core/window_view_mediator.h"

void installWindowServices(WindowOpener openWindow) {
  NeighbourServices services = *neighbourServices();
  services.makeViewMediator = [] { return std::make_unique<WindowViewMediator>(); };
  services.makeWindowApplication = [openWindow] {
    return std::make_unique<InstallerWindowApplication>(openWindow);
  };
  installNeighbourServices(std::move(services));
}
