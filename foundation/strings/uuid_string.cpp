/*
 * Generates a random UUID with libuuid and stores its 36-character upper-case text.
 */
#include "foundation/strings/uuid_string.h"

#include <uuid/uuid.h>

namespace qubo {

bool createUUIDString(std::string& text) {
  uuid_t id;
  ::uuid_generate_random(id);
  char buffer[37];
  ::uuid_unparse_upper(id, buffer);
  text = buffer;
  return true;
}

}  // namespace qubo
