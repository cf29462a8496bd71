#pragma once

#include <ctime>
#include <string>

// The event time stamp: local time as "yyyy-MM-ddTHH:mm:ss.SSS+hh:mm" (milliseconds truncated, the
// zone offset with a colon). Any thread.
std::string getETSTimeStamp();
// The same for a given moment (tests).
std::string formatETSTimeStamp(const timespec& moment);
