/*
 * Copies a C string into a std::string, refusing a null pointer.
 */
#include "ipc/cb_packet.h"

namespace CommunicationBridge {

bool CStringToString(const char* text, std::string& out) {
  if (text == nullptr) return false;
  out.assign(text);
  return true;
}

}  // namespace CommunicationBridge
