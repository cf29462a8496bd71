#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bootstrapper/services/dictionary.h"

namespace vornik {

// The core's dictionary service over the string-dictionary library: texts come out as UTF-8.
std::unique_ptr<::Dictionary> makeLocalisedDictionary();
// The core's locale matcher: reorders the supported locales for this process's preferences.
int selectUiLocale(std::vector<std::string>& locales);

}  // namespace vornik
