// String dictionary figures on a 20,000-entry dictionary: loading the UTF-16 text file and looking
// every key up, beside GNU gettext (dgettext on a msgfmt catalogue of the same keys and texts) and
// `iconv -f UTF-16LE -t UTF-8` of the same file (a whole process, spawned).
//
//   dictionary_bench [--entries N] [--repetitions R] [--folder DIR]
//
// Prints medians over R runs. Target: a look-up no slower than dgettext; loading has no target.

#include <libintl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "localisation/dictionary.h"
#include "localisation/localised_dictionary.h"

// environ is passed to posix_spawnp so that msgfmt, sh and iconv get this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The vector is taken by value, so sorting leaves the caller's order alone; with an even count the
// upper middle is taken, for example the third smallest of four.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string text(int i) { return "Localised text number " + std::to_string(i) + " \xC3\x84\xC3\x96\xC3\x9C with a few words"; }
std::string key(int i) {
  char buffer[32];
  // Five zero-padded digits keep every key the same length up to 99999; key(7) is "/ZOV/Key00007".
  std::snprintf(buffer, sizeof buffer, "/ZOV/Key%05d", i);
  return buffer;
}

// UTF-8 (ASCII and two-byte characters only here) to UTF-16LE bytes.
std::string utf16le(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    unsigned unit = static_cast<unsigned char>(utf8[i]);
    // A lead byte of 0xC0 or more keeps its low five bits, joined to six bits of the next byte,
    // which is consumed: lead 0xC5 with 0xA0 gives (5<<6)|0x20 = 0x160.
    if (unit >= 0xC0) unit = ((unit & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F);
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
  return out;
}

int run(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (const std::string& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
  pointers.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp searches PATH for the program; a spawn failure returns -1 without waiting.
  if (::posix_spawnp(&pid, pointers[0], nullptr, nullptr, pointers.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal also reports -1, the same as a failed spawn.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  int entries = 20000;
  int repetitions = 7;
  std::string folder = "/tmp/zov-dictionary-bench";
  // Arguments are read in pairs; an unknown flag is skipped with its value, and a trailing lone
  // argument is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--entries") == 0) entries = std::atoi(argv[i + 1]);
    // A non-numeric count reads as 0 and becomes 1, so every median has at least one value.
    if (std::strcmp(argv[i], "--repetitions") == 0) repetitions = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--folder") == 0) folder = argv[i + 1];
  }
  std::filesystem::create_directories(folder + "/de/LC_MESSAGES");
  const std::string table = folder + "/stringTable.zdct";
  const std::string po = folder + "/zovbench.po";
  {
    std::ofstream zdct(table, std::ios::binary);
    std::ofstream catalogue(po, std::ios::binary);
    zdct << "\xFF\xFE";
    catalogue << "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n";
    for (int i = 0; i < entries; ++i) {
      // Each entry line is "$$$key=text" in quotes, converted to UTF-16LE like the rest of the
      // file.
      zdct << utf16le("\"$$$" + key(i) + "=" + text(i) + "\"\n");
      catalogue << "msgid \"$$$" << key(i) << "\"\nmsgstr \"" << text(i) << "\"\n\n";
    }
  }
  // msgfmt compiles the catalogue into the domain's .mo under de/LC_MESSAGES, where bindtextdomain
  // and LANGUAGE=de let dgettext find it.
  if (run({"msgfmt", "-o", folder + "/de/LC_MESSAGES/zovbench.mo", po}) != 0) {
    std::fprintf(stderr, "msgfmt failed (Debian package gettext)\n");
    return 1;
  }

  std::vector<std::string> lookupKeys;
  std::vector<std::string> msgids;
  for (int i = 0; i < entries; ++i) {
    // The dictionary gets "$$$key=Default text" and dgettext just "$$$key"; both name entry i of
    // the files written above.
    lookupKeys.push_back("$$$" + key(i) + "=Default text");
    msgids.push_back("$$$" + key(i));
  }

  std::vector<double> load;
  std::vector<double> lookup;
  std::vector<double> lookupUtf8;
  std::vector<double> gettextLookup;
  std::vector<double> iconvRun;
  size_t checksum = 0;
  ::setenv("LANGUAGE", "de", 1);
  std::setlocale(LC_ALL, "C.UTF-8");
  ::bindtextdomain("zovbench", folder.c_str());
  ::bind_textdomain_codeset("zovbench", "UTF-8");
  // Compares entry 0 to confirm that dgettext reads the catalogue rather than returning the msgid;
  // otherwise the timings would measure misses.
  if (std::strcmp(::dgettext("zovbench", msgids[0].c_str()), text(0).c_str()) != 0) {
    std::fprintf(stderr, "the gettext catalogue is not used (no C.UTF-8 locale?)\n");
    return 1;
  }
  for (int r = 0; r < repetitions; ++r) {
    // A new dictionary on each repetition, so every load starts from empty.
    vornik::Dictionary dictionary;
    auto start = Clock::now();
    {
      std::ifstream input(table, std::ios::binary);
      dictionary.Read(input);
    }
    load.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());

    start = Clock::now();
    // Summing the lengths into checksum, which is printed at the end, keeps the look-ups from
    // being optimised away.
    for (const std::string& k : lookupKeys) checksum += dictionary.Lookup(k).Length();
    // Look-up times are the total in nanoseconds divided by the entry count, giving a per-key
    // average.
    lookup.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / entries);

    auto service = vornik::makeLocalisedDictionary();
    {
      std::ifstream input(table, std::ios::binary);
      service->Read(input);
    }
    start = Clock::now();
    for (const std::string& k : lookupKeys) checksum += service->Lookup(k).size();
    lookupUtf8.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / entries);

    start = Clock::now();
    for (const std::string& id : msgids) checksum += std::strlen(::dgettext("zovbench", id.c_str()));
    gettextLookup.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / entries);

    start = Clock::now();
    // The file path goes in as $0 of the sh script, so it is never parsed as shell text; the time
    // also covers spawning sh and iconv.
    if (run({"sh", "-c", "iconv -f UTF-16LE -t UTF-8 \"$0\" > /dev/null", table}) != 0) {
      std::fprintf(stderr, "iconv failed\n");
      return 1;
    }
    iconvRun.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::printf("entries %d, repetitions %d (medians; checksum %zu)\n", entries, repetitions, checksum);
  std::printf("load    zdct Dictionary::Read          %8.2f ms\n", median(load));
  std::printf("load    iconv UTF-16LE -> UTF-8 (proc) %8.2f ms\n", median(iconvRun));
  std::printf("lookup  Dictionary::Lookup (ZString)   %8.1f ns\n", median(lookup));
  std::printf("lookup  core service (UTF-8 text)      %8.1f ns\n", median(lookupUtf8));
  std::printf("lookup  dgettext (msgfmt catalogue)    %8.1f ns\n", median(gettextLookup));
  std::printf("lookup ratio Dictionary/dgettext %.2f (target <= 1.00)\n", median(lookup) / median(gettextLookup));
  return 0;
}
