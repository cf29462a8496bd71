/*
 * Owns the string dictionary of the user interface. loadDictionary picks the best supported
 * locale, falls back to en_US when that locale's file is absent from the main bundle, and reads
 * the file; getLocalizedString then looks keys up in it. Also provides the shared logger, a
 * placeholder substitution and a default screen resolution for builds without a window.
 */
#include "bootstrapper/zov_utils.h"

#include <fstream>

#include "bootstrapper/bootstrapper_utils.h"
#include "bootstrapper/services/dictionary.h"
#include "foundation/files/file_utils.h"
#include "foundation/logging/logger.h"

namespace {

const char* const kSupportedLocales[] = {
    "cs_CZ", "da_DK", "de_DE", "en_AE", "en_GB", "en_IL", "en_US", "en_XM", "es_ES", "es_LA", "es_MX",
    "es_NA", "fi_FI", "fr_CA", "fr_FR", "fr_MA", "fr_XM", "hu_HU", "it_IT", "ja_JP", "ko_KR", "nb_NO",
    "nl_NL", "pl_PL", "pt_BR", "ru_RU", "sv_SE", "tr_TR", "uk_UA", "zh_CN", "zh_TW"};

std::string dictionaryPath(const std::string& bundle, const std::string& locale) {
  return bundle + "/Contents/Resources/Dictionary/" + locale + "/stringTable.zdct";
}

}  // namespace

ZOVUtils::ZOVUtils() : dictionary_(Dictionary::create()) {}

ZOVUtils::~ZOVUtils() = default;

// A function-local static, built on the first call and shared by every caller afterwards.
qubo::Logger& ZOVUtils::logger() {
  static qubo::Logger logger("ZOV", "", "Download", "ZOV", "ZOVUtils");
  return logger;
}

bool ZOVUtils::loadDictionary() {
  // create() may yield no dictionary, in which case lookups fall back to the text after '=' in the
  // key.
  if (!dictionary_) {
    logger().warn(nullptr, "No string dictionary in this build. Texts are shown in english.");
    return false;
  }
  // The locale preferences come from the environment forwarded to this copy, so no user switch.
  std::vector<std::string> locales(std::begin(kSupportedLocales), std::end(kSupportedLocales));
  // A nonzero count takes the front of the list as the choice; zero matches fall back to en_US.
  int matches = selectBestLocale(locales);
  std::string locale = matches != 0 && !locales.empty() ? locales.front() : "en_US";

  std::string bundle = mainBundlePath();
  std::string path = dictionaryPath(bundle, locale);
  if (!qubo::fileExists(path)) {
    locale = "en_US";
    logger().warn(nullptr, "Error finding locale language dictionary file. Defaulting to english.");
    logger().warn(nullptr, "Searching for en_US locale dictionary.");
    path = dictionaryPath(bundle, locale);
    if (!qubo::fileExists(path)) {
      logger().error(nullptr, "Error finding english dictionary file.");
      return false;
    }
  }
  // Exceptions from opening or reading are caught and reported like a failed read, so loading
  // never throws to the caller.
  try {
    std::ifstream input(path, std::ios::binary);
    if (!input || !dictionary_->Read(input)) {
      logger().error(nullptr, "Error opening locale language dictionary file.");
      return false;
    }
  } catch (...) {
    logger().error(nullptr, "Error opening locale language dictionary file.");
    return false;
  }
  logger().debug("Dictionary reading successful.");
  logger().info("UI locale %s: dictionary %s", locale.c_str(), path.c_str());
  return true;
}

void ZOVUtils::getLocalizedString(const std::string& keyText, std::string& text) const {
  if (dictionary_) {
    text = dictionary_->Lookup(keyText);
    return;
  }
  // Without a dictionary, "title=Install" gives "Install", and a key with no '=' is returned
  // whole.
  size_t equals = keyText.find('=');
  text = equals == std::string::npos ? keyText : keyText.substr(equals + 1);
}

std::string ZOVUtils::getLocalizedString(const std::string& keyText) const {
  std::string text;
  getLocalizedString(keyText, text);
  return text;
}

void replaceVersionPlaceholder(std::string& result, std::string& text, const std::string& replacement,
                               const std::string& tag) {
  size_t start = text.find("@#" + tag);
  if (start != std::string::npos) {
    // The closing marker is searched from start+1 so the opening one is skipped. For tag "VER" in
    // "v @#VER@# ok", start is 2 and end is 7, so the seven characters "@#VER@#" are replaced, and
    // replacement "1.2" gives "v 1.2 ok". Without a closing marker the text is left unchanged.
    size_t end = text.find("@#", start + 1);
    if (end != std::string::npos) text.replace(start, std::min(end + 2, text.size()) - start, replacement);
  }
  // Both text and result end up holding the same string, substituted or not.
  result = text;
}

// Without a window there is no display to ask; the window's own definition replaces this one.
__attribute__((weak)) bool getMainScreenResolution(int& horizontal, int& vertical) {
  // Reports 72 by 72 and success, so callers always get a usable value.
  horizontal = 72;
  vertical = 72;
  return true;
}
