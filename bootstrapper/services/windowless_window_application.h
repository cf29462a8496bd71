#pragma once

#include "bootstrapper/services/window_application.h"

// The root instance's window run without a window (see WindowlessViewMediator, which the facade's
// view must be for it): starts the workflow, waits until it stops, then destroys the facade and
// returns the exit status of the session's code, as a window run does. The window subsystem falls
// back to it when no display can be opened.
class WindowlessWindowApplication : public WindowApplication {
 public:
  int run(ApplicationFacade& facade, int argc, char** argv) override;
};
