#pragma once

#include <string>

namespace qubo {
class Logger;
}

// The run's correlation identifiers for events.

// "{GUID}", new in every process and kept for its life; any thread.
std::string getSessionID();

// The console user's folder of the event helper's files (~/.local/share/Tavix/QUBO), made where
// missing for that user (mode 0700, owned by the user, no planted link followed). False when it cannot
// be had.
bool getEventDataFolder(std::string& folder);

// The workflow-ID file "temp_zov_wid" in `folder` holds the workflow ID shared by the processes of
// one installation. `readOrCreateWorkflowID` takes the file's first 38 characters when they have the
// form "{" + 36 GUID characters + "}"; a shorter or malformed file is deleted and a new "{GUID}"
// written in its place (mode 0600, owned by the folder's owner, never through a link). A write that
// fails is logged; the new ID is used all the same. Never throws.
std::string readOrCreateWorkflowID(const std::string& folder, qubo::Logger* logger);
// True when there was no file or it was removed; `error` gets errno otherwise.
bool deleteWorkflowIDFile(const std::string& folder, qubo::Logger* logger, int& error);
