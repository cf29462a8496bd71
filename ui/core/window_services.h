#pragma once

#include "ui/core/installer_window_application.h"

// Puts the window into the installer's neighbouring services: the view mediator of this subsystem,
// and the window run with `openWindow` (null: always window-less). The installer program calls it
// first thing in main, before the facade exists; the core library itself never links the window.
void installWindowServices(WindowOpener openWindow);
