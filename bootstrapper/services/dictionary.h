#pragma once

#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The workflow's view of the string-dictionary library and the locale matcher. The localisation
// subsystem provides the real dictionary (registered in bootstrapper/services/neighbour_services.cpp);
// until there is one, ZOVUtils shows every text in its English default.
//
// A dictionary is filled once, before the workflow threads start, and only read afterwards, so
// lookups may run on any thread.
class Dictionary {
 public:
  virtual ~Dictionary() = default;

  // An empty dictionary of the registered kind; null when there is no localisation.
  static std::unique_ptr<Dictionary> create();

  // Reads a whole dictionary (binary or text form); false when the data cannot be read.
  virtual bool Read(std::istream& input) = 0;
  // The UTF-8 text of a key given as "$$$/ZOV/<key>=<English default>": the entry of this
  // dictionary, else of the global default dictionary, else the default after "=".
  virtual std::string Lookup(const std::string& keyText) const = 0;
};

// Reorders `locales` ("en_US", ...) so that those matching the user's preferred languages come first,
// best first; returns how many match (0: the order is of no use). Without localisation: 0.
int selectBestLocale(std::vector<std::string>& locales);
