/*
 * Adapts the library's vornik::Dictionary to the ::Dictionary interface the core uses. Read turns
 * a TVErrException or an allocation failure into false, and Lookup returns the stored UTF-16 text
 * as UTF-8. The factory hands out the adapter as a ::Dictionary, and selectUiLocale forwards to
 * selectBestLocale so the core orders its locale list by the environment.
 */
#include "localisation/localised_dictionary.h"

#include <new>

#include "localisation/dictionary.h"
#include "localisation/locale_matcher.h"
#include "localisation/text_codec.h"

namespace vornik {
namespace {

class LocalisedDictionary : public ::Dictionary {
 public:
  bool Read(std::istream& input) override {
    // No exception leaves the library: a failed read keeps the entries read before it.
    try {
      dictionary_.Read(input);
      return true;
    } catch (const TVErrException&) {
      return false;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  std::string Lookup(const std::string& keyText) const override {
    try {
      const ZString text = dictionary_.Lookup(keyText);
      // The buffer is sized to the text's length in UTF-16 units before GetUnicode fills it.
      std::u16string units(text.Length(), u'\0');
      text.GetUnicode(units.data(), static_cast<uint32_t>(units.size()), false);
      return encodeUtf8(units);
    } catch (const std::bad_alloc&) {
      // An allocation failure gives an empty string rather than letting the exception leave the
      // lookup.
      return {};
    }
  }

 private:
  vornik::Dictionary dictionary_;
};

}  // namespace

std::unique_ptr<::Dictionary> makeLocalisedDictionary() { return std::make_unique<LocalisedDictionary>(); }

int selectUiLocale(std::vector<std::string>& locales) { return selectBestLocale(locales); }

}  // namespace vornik
