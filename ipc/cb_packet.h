#pragma once

#include <cstdint>
#include <string>

namespace CommunicationBridge {

// What a packet carries: an XML message (the only kind written to a pipe), a transport failure the
// channel reports to its own consumer, or nothing (what ReadPacket hands back when nothing waits).
enum CBPacketType : uint32_t {
  kCBPacketError = 4,
  kCBPacketMessage = 10,
  kCBPacketNone = 65535,
};

constexpr uint32_t kCBPacketIdNone = 65535;
// Payload bytes of one packet at most (the text and its terminating NUL).
constexpr uint32_t kCBMaxPayloadLength = 102400;
constexpr size_t kCBHeaderSize = 12;

// One packet, in the queue and on the wire ({type, id, length} little endian, then `length` payload
// bytes: the text and a NUL). `length` is the text's length plus 1 (0 in the none packet); `data`
// holds the text without its NUL.
struct CBPacket {
  uint32_t type = kCBPacketNone;
  uint32_t id = kCBPacketIdNone;
  uint32_t length = 0;
  std::string data;
};

// A message packet as this side sends it.
inline CBPacket messagePacket(const std::string& text) {
  return CBPacket{kCBPacketMessage, kCBPacketIdNone, static_cast<uint32_t>(text.size() + 1), text};
}

// The characters up to the first NUL; false for a null pointer.
bool CStringToString(const char* text, std::string& out);

}  // namespace CommunicationBridge
