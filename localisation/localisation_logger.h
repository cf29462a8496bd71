#pragma once

namespace qubo {
class Logger;
}

namespace vornik_private {

// The string library's logger (target "ZOV").
qubo::Logger& localisationLogger();

}  // namespace vornik_private
