#pragma once

// Records, status codes and events that cross the download engine's boundary. The engine's client (the
// package download manager) builds DLEInputStruct/DLEPrefStruct, reads DLEStatusStruct, and receives the
// event payloads below through IDleIntercept. Payloads are typed records passed by pointer with their
// sizeof as length; read them by field, never by byte offset.

#include <cstdint>
#include <map>
#include <string>

// Values returned by the entry points (besides the error codes below).
enum DLEStatus : int32_t {
  DLE_STATUS_ALREADY_DONE = 30,  // already initialised, or already started
  DLE_STATUS_RUNNING = 20,       // setPreference while the download runs
  DLE_STATUS_NOT_RUNNING = 10,   // pause while the download does not run; resume after a terminal failure
  DLE_STATUS_OK = 0,
  DLE_STATUS_FAILED = -1,           // allocation or start-up failure
  DLE_STATUS_UNKNOWN = -2,          // size or ETag unknown, or the segment plan failed
  DLE_STATUS_INVALID_PARAM = -3,    // null handle or reference
  DLE_STATUS_NOT_INITIALISED = -4,  // the download was not initialised
  DLE_STATUS_FILE_CHANGED = -999,   // resume found the file changed on the server
};

// Engine error codes, as stored in DLEStatusStruct::code.
enum DLEErrorCode : int32_t {
  ERROR_NONE = 0,
  ERROR_HTTP_INVALID_URL = -4,
  ERROR_CLIENT_AUTHENTICATION_REQUIRED = -7,
  ERROR_PROXY_AUTHENTICATION_REQUIRED = -8,
  ERROR_UNKNOWN = -9,
  ERROR_INVALID_CONFIGURATION = -10,
  ERROR_HTTP_BYTE_RANGE_NOT_SUPPORTED = -15,
  ERROR_WRITE_PERMISSION = -20,
  ERROR_OUTPUT_DISK_FULL = -30,
  ERROR_HTTP_FAILURE = -40,
  ERROR_SERVER_UNRESPONSIVE = -45,
  ERROR_NETWORK_UNAVAILABLE = -50,
  ERROR_BITS_SWAPPED_ON_SERVER = -55,
  ERROR_DOWNLOAD_FILE_INVALID = -60,
  ERROR_FILE_HANDLING = -70,
  ERROR_BAD_PATH_NAME = -80,
  ERROR_PATH_TOO_LONG = -90,
  ERROR_RENAME_FAILED = -100,
};

// Event types, the first argument of IDleIntercept::onEvent.
enum DLEEvent : int32_t {
  DLE_EVENT_ETAG = 1,                    // text "The value of ETAG for the file is <etag>", no NUL counted
  DLE_EVENT_VALIDATE_SEGMENT = 2,        // DLESegmentData, before the segment's bytes are written
  DLE_EVENT_VALIDATE_SEGMENT_WRITE = 3,  // DLESegmentData, after the segment's last chunk was written
  DLE_EVENT_COMPLETE = 4,                // text: target folder (with "/") + file name
  DLE_EVENT_STARTED = 6,                 // no payload (null, 0)
  DLE_EVENT_ERROR = 7,                   // DLEStatusStruct
  DLE_EVENT_PROGRESS = 8,                // DLEProgressData
  DLE_EVENT_QUEUE_STATUS = 9,            // DLEQueueStatusData
  DLE_EVENT_THREAD_STATUS = 10,          // DLEThreadStatusData
  DLE_EVENT_PROBE_STATISTICS = 11,       // DLEProbeStatisticsData
};

// An observer answer that ends the chain of observers of one event; for events 2 and 3 any non-zero
// answer marks the segment invalid.
constexpr int32_t DLE_ANSWER_STOP_CHAIN = -5;

// Progress states of DLEProgressData::state.
enum DLEProgressState : int32_t {
  DLE_PROGRESS_PAUSED = 1,
  DLE_PROGRESS_IDLE = 3,
  DLE_PROGRESS_RUNNING = 4,
  DLE_PROGRESS_COMPLETE = 5,
  DLE_PROGRESS_RENAME_FAILED = 6,
  DLE_PROGRESS_ERROR = 7,
};

// What the engine decided about an error (DLEStatusStruct::action).
enum DLEAction : int32_t {
  DLE_ACTION_PAUSE = 0,         // paused and reported; the client may resume
  DLE_ACTION_RETRY = 1,         // retried silently
  DLE_ACTION_FATAL = 2,         // stopped; the client stops and sets up again (the files stay for a resume)
  DLE_ACTION_FILE_CHANGED = 4,  // the file changed on the server; the partial download was deleted
  DLE_ACTION_NONE = 7,
};

// Download preferences. Defaults as given by the constructor.
struct DLEPrefStruct {
  std::string proxyUserName;
  std::string proxyPassword;
  std::string serverUserName;
  std::string serverPassword;
  uint32_t segmentSize = 0x200000;             // clamped to 64 KiB .. 4 MiB
  uint32_t threadCount = 0;                    // 0 keeps the engine's count (12); 1..15 taken; 16+ ignored
  uint64_t startAddress = 0;                   // first byte of the file part
  uint64_t bytesToDownload = 0;                // 0 = up to the end of the file
  uint8_t singleStream = 0;                    // 1 = one plain GET, no ranges, no size probe
  std::map<std::string, std::string> headers;  // extra request headers
  int32_t replaceHeaders = 0;                  // 0 = merge key by key; non-zero = replace the engine's map
};

// Input of one download.
struct DLEInputStruct {
  std::string serverfullpath;  // http or https URL of the file
  std::string targetFolder;    // folder of the result
  std::string targetFileName;  // name of the result; empty = the last path component of the URL
  std::string clientText1;     // not read by the engine
  std::string clientText2;     // not read by the engine
  std::string userAgent;       // empty = "Portivo 2.0"
  std::string referer;         // empty = "Tavix.referer"
  uint32_t clientWord = 0;     // kept, not read by the engine
  DLEPrefStruct preferences;
  uint8_t adaptiveThreads = 1;  // start with half of the threads and let the probe adjust
  uint8_t resumeMetadata = 1;   // keep the metadata file so that a later run can resume
};

// Last error of a download; also the payload of DLE_EVENT_ERROR.
struct DLEStatusStruct {
  int32_t code = 0;          // DLEErrorCode or a status code
  int32_t extendedCode = 0;  // HTTP status, errno-derived number or a component's code
  std::string message;       // English text
  uint32_t retryable = 1;    // read as a flag: the client may offer a retry
  int32_t action = 0;        // DLEAction
};

// Payload of events 2 and 3.
struct DLESegmentData {
  uint32_t length;       // bytes of the segment
  uint32_t number;       // segment number from 0; segment i starts at i x segment size
  const uint8_t* bytes;  // the segment's bytes, valid during the call only
};

// Payload of event 8.
struct DLEProgressData {
  uint64_t bytesDone;  // whole segments written and validated
  uint32_t reserved;   // 0
  int32_t state;       // DLEProgressState
};

// Payload of event 9.
struct DLEQueueStatusData {
  uint32_t serializationJobs;  // waiting in the serialization queue
  uint32_t activeThreads;      // active downloader threads
  uint32_t downloadingJobs;    // waiting in the downloading queue
};

// Payload of event 10, one per downloader thread.
struct DLEThreadStatusData {
  int32_t threadNumber;
  int32_t threadState;     // 1 idle, 0 pause requested, 4 running, 2 exit requested, 3 stopped
  uint64_t bytesReceived;  // bytes handed on by that thread
};

// Payload of event 11 (thread-probe statistics); the texts are static.
struct DLEProbeStatisticsData {
  uint64_t currentAverage;  // thousands of bytes per second
  uint64_t referenceAverage;
  uint64_t variance;
  const char* previousState;  // "DAMP", "NOP", "EXCITE", "PROBE_EXCITE", "PROBE_DAMP"
  const char* probeModeA;
  const char* probeModeB;
  const char* divergence;  // "Positive Divergence", "negative Divergence", "Equal Divergence" or ""
  uint32_t decided;
};
