#pragma once

class ApplicationFacade;
class WindowViewMediator;

// The window run of the root instance on GTK (a WindowOpener): opens the display, builds the window,
// stores the controller in the session and starts the workflow; when the workflow closes the window,
// takes the session's code, destroys the facade (which joins the workflow's threads) and ends the
// process with that code, printing nothing. Returns false, having started nothing, when GTK cannot
// open a display.
//
// Main thread only.
bool openInstallerWindow(ApplicationFacade& facade, WindowViewMediator& mediator, int argc, char** argv);
