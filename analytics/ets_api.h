#pragma once

namespace qubo {
class Logger;
}

// The event client's plain-function interface over the process-wide ETSManager (created on first
// use). Every function returns 0 or a negative code (analytics/ets_manager.h) and never throws.
//
// Typical use: ETS_Init once, ETS_CreateClientAppDescriptor once, then per event ETS_CreateEvent,
// ETS_AddEventProperty as often as needed and ETS_SendEvent with the very GUID buffer ETS_CreateEvent
// handed out (events are found by the buffer's address, not by its text). Mode 2 queues the event
// for the send thread; any other mode posts it at once on the caller's thread. ETS_Shutdown posts
// what is still queued, then frees every event, buffer and descriptor id.

// Always 0. The environment picks the event service (analytics/event_service_settings.h); a null
// proxy user or password leaves the stored one.
int ETS_Init(qubo::Logger* logger, int environment, const char* proxyUser, const char* proxyPassword);
// -3 when either is null.
int ETS_SetProxyCredentials(const char* user, const char* password);
// -3 any null; -6 descriptor XML not built; -2 no GUID.
int ETS_CreateClientAppDescriptor(const char** descriptorId, const char* clientAppName,
                                  const char* clientAppVersion, const char* etsPrefix);
// -3 out pointer, code or sub code null, or code or sub code empty; -2 no GUID.
int ETS_CreateEvent(char** eventGuid, const char* eventCode, const char* eventSubCode, const char* userGuid,
                    const char* eventReqActionCode, const char* userTID, const char* blob);
// -3 any null; -7 no pending event under that buffer; -2 not added.
int ETS_AddEventProperty(const char* eventGuid, const char* name, const char* value);
// -3 a null GUID or descriptor id; -7 no pending event under that buffer. Mode 2: 0 queued, -1 no
// live send thread. Other modes: 0 posted, -1, -5 time-out, -6, -8 unknown descriptor, -9 proxy
// authentication needed. A failed send leaves the event pending; it may be sent again.
int ETS_SendEvent(const char* descriptorId, const char* eventGuid, int mode);
// Always 0.
int ETS_Shutdown();
