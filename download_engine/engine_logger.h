#pragma once

#include <string>

#include "foundation/logging/logger.h"

namespace gde {

// The engine's process-wide logger "GDE" and its file target "GDE", which writes DLM.log in the console
// user's log folder (~/.local/state/TavixDownload, created for that user, mode 0700) at level INFO, or in
// the folder ZOV_ENGINE_LOG_FOLDER names when that is a folder of this process's user that nobody else
// can write (made 0700 when missing; see the README).
// initGDELogger/destroyGDELogger are called by initGDELib/deinitGDELib before any engine thread starts
// and after all have ended; getGDELogger is safe from any thread and never returns null (before init or
// after destroy it returns a logger whose lines reach no file). Nothing secret is ever logged through it:
// callers log no password, cookie value or credential-bearing proxy URL.
qubo::Logger* getGDELogger();
void initGDELogger();
void destroyGDELogger();

// The file DLM.log is written to (empty before initGDELogger).
std::string engineLogPath();

}  // namespace gde
