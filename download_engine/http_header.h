#pragma once

#include <string>

namespace gde {

// One extra request header, built from the preference's header map.
struct HTTPHeader {
  std::string headerName;
  std::string headerValue;
};

}  // namespace gde
