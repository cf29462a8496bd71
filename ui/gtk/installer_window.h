#pragma once

#include <optional>

class ApplicationFacade;
class WindowViewMediator;

// The window run of the root instance on GTK (a WindowOpener): opens the display, builds the window,
// stores the controller in the session and starts the workflow; when the workflow closes the window,
// takes the session's code, destroys the facade (which joins the workflow's threads) and returns the
// process exit status of that code, printing nothing. nullopt, having started nothing, when GTK cannot
// open a display.
//
// Main thread only.
std::optional<int> openInstallerWindow(ApplicationFacade& facade, WindowViewMediator& mediator, int argc,
                                       char** argv);
