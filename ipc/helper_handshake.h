#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>

class ZOVSessionProxy;

// The hand-over to the older application manager's elevated helper: ZOV starts the helper with a new
// channel name, proves itself with a time-stamped token (SYNC, AUTH, AUTH_RESP), and later tells it
// under which name it is reached next (REINIT). Messages are XML with the root `msg` and a `msgId`.
//
// Safe form: the helper runs only from a path that root alone can change; the FIFOs are made 0600
// for root before it starts; its exit ends every wait for it; it is reaped. The token's two words
// come from the settings `helperTokenPrefix` (five capital letters) and `helperTokenSuffix` (three);
// without them no helper is started. The token is never logged.
//
// All of it runs on the workflow's thread in its helper step.

// The helper step: 0 done (also once an earlier call succeeded), 41 no helper at its path, 24 the
// helper could not be started, else the handshake's result (1, 24, 73).
int helperLaunch(ZOVSessionProxy* session);
// REINIT on the session's helper channel, naming `ptvHelperPipeName` or a new GUID (kept in the
// session as the helper bridge name).
void helperSendReinit(ZOVSessionProxy* session);
void helperCloseChannel(ZOVSessionProxy* session);

// Where the helper lies: the local application support's "Tavix/Tavix Desktop Common" +
// "ElevationManager/Tavix Installer" (or the old manager's utilities path on a system without the
// client).
bool getHelperPath(std::string& path);
// "%02d%02d%04d:%02d:%02d": day, month, year, hour, minute of `when` in GMT.
std::string gmtTimeStamp(time_t when);
// MD5 hex of prefix + gmtTimeStamp(when) + suffix; empty when the words are not configured.
std::string buildAuthToken(time_t when);
std::string buildAuthPacket(const std::string& token, unsigned long pid);
bool validateSyncPacket(const std::string& text);
// 0 accepted, 24 eStatus "false", 73 signStatus "false", 1 anything else that is not an AUTH_RESP.
int validateAuthResponse(const std::string& text);
// True when the file and every folder from "/" down are owned by root and writable by nobody else
// (a root folder with the sticky bit, such as /tmp, excepted); links are not followed.
bool isRootOnlyPath(const std::string& path);
