#pragma once

#include <string>

// Small path, folder and identifier helpers shared by the bootstrapper and the services it calls.
// Stateless; safe from any thread. Paths are UTF-8.

// False for a null path; otherwise true when a file or folder exists there.
bool pathExists(const char* path);
// The machine-wide utilities folder followed by "/Portivo"; false, `path` empty, when that folder
// cannot be had (an unusable `rootPrefix`).
bool getPtvSupportFolder(std::string& path);
// The machine-wide utilities folder followed by "/Tavix Nimbrel"; false, `path` empty, likewise.
bool getNxdSupportFolder(std::string& path);
// "/tmp/", whatever TMPDIR says; true.
bool getTempFolderPath(std::string& path);
// Removes the file or folder at `path` when something is there. An empty path sets `errorCode` to -80
// and is true (nothing is there). A failed removal stores errno in `errorCode` and is false.
bool removeFileIfExists(const std::string& path, int& errorCode);
// A new GUID: 36 upper-case hexadecimal characters in groups 8-4-4-4-12; true.
bool createGUIDString(std::string& guid);
// Creates the folder with its missing parents (mode 0775, umask applied); true when it exists as a
// folder afterwards.
bool makeDirectoryTree(const std::string& path);
// "/tmp/" + a new GUID, created for this run alone: mode 0700, and an existing entry of that name is a
// failure, never reused. On success `path` holds it (no trailing "/"); otherwise false, `path` untouched.
bool createUniqueTempPath(std::string& path);

// The installer's application bundle: special folder 15 (the bundle "X" of "X/Contents/MacOS/ZOV",
// or the bare executable). Empty when it cannot be had.
std::string mainBundlePath();
// Makes mainBundlePath() answer `path` (empty: the real bundle again). For tests that run the
// bundle's steps from a test program; call it while no workflow thread runs.
void overrideMainBundlePath(const std::string& path);
// "<bundle>/Contents/Resources/<name>.<type>"; true, with the path, only when something exists there.
bool mainBundleResourcePath(const std::string& name, const std::string& type, std::string& path);
