#pragma once

#include <string>

// The launcher's side of the end-of-update signal: the named POSIX semaphore "/D09B0618", which the
// installing copy of an automatic update posts in its client-launch state.

inline constexpr const char* kLauncherSemaphoreName = "/D09B0618";

// The name both sides use: the `launcherSemaphore` setting when it is a valid name ("/" and 1 to 250
// characters without "/"), else "/D09B0618". Tests give each run its own, so that runs of the
// installer elsewhere on the machine never take or remove their signal.
std::string launcherSemaphoreName();

// Opens (creating it, mode 0666 for root and the user alike, value 0) and waits on the semaphore with
// no time-out, then closes it and removes its name. 0 when the signal came; -1 when the semaphore
// could not be opened or the wait failed. An interrupted wait is waited again; a wait that reports
// "try again" (EAGAIN) counts as the signal. A wait ended by cancelLauncherWait returns -1. Logs
// through the ZOVUtils logger. Main thread only.
int waitForTheEventFromZOVToLaunchNXD(const std::string& name = launcherSemaphoreName());

// Ends the launcher's wait on `name` without the signal (a quit signal to the launcher): the waiting
// launcher returns -1 and removes the name as after a signal. Any thread.
void cancelLauncherWait(const std::string& name = launcherSemaphoreName());
