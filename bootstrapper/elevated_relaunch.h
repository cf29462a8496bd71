#pragma once

// The user instance's relaunch of the installer with administrator rights, and the launcher mode that
// waits for a finished self-update before it launches the client.

// Runs the root copy with `argv` (entry 0 the program's path) and waits for it: 0 when it ran and
// ended with status 0; otherwise its exit status, an authorisation failure (the helper ended before
// the copy's first line), 128 + the signal when the helper was killed before that line, or 24 when it
// could not be started or waited for.
int launchElevated(int argc, const char* const* argv);

// Waits for the launcher signal "/D09B0618", then launches the client; true in every case.
bool launchNXDWithZOVAsNXDLauncher(int argc, const char* const* argv);
