#pragma once

// The main screen's resolution in dots per inch, as the platform reports it: 72 times the primary
// monitor's scale factor (monitor 0 when none is primary) on both axes; 72 without a display.
// Main thread, once GTK is initialised. This file also gives the core's getMainScreenResolution
// (declared in bootstrapper/zov_utils.h) its display-backed definition in programs with the window.
void mainScreenResolution(double& horizontal, double& vertical);
