/*
 * Expands escape sequences in UTF-16 text in two independent walks. expandCharacterEscapes turns a
 * backslash or caret plus one listed unit into a single replacement unit. expandEscapes turns
 * "#{name}" into a unit from a 132-row name table, and "#{U+hhhh}", "#{uhhhh}" or "#{hhhh}" into
 * the unit with that hex value. The name table is built once, on first use: four names of its own,
 * 96 Latin-1 names valued by position from 160 to 255, then 32 names with explicit values.
 * Sequences that match nothing are copied through as written.
 */
#include "localisation/escape_expansion.h"

#include <array>
#include <cstdint>

namespace vornik_private {
namespace {

struct Entity {
  std::u16string_view name;
  char16_t value;
};

struct Replacement {
  char16_t after;
  char16_t value;
};

constexpr Replacement kBackslashEscapes[] = {{u'"', 34}, {u'n', 10}, {u'r', 13}, {u't', 9}, {u'b', 8}};

constexpr Replacement kCaretEscapes[] = {
    {u'Q', 34},     {u'[', 0x201C}, {u']', 0x201D}, {u'{', 0x2018}, {u'}', 0x2019}, {u'C', 0x00A9},
    {u'R', 0x00AE}, {u'T', 0x2122}, {u'D', 0x00B0}, {u'B', 0x2022}, {u'#', 0x2318}, {u'!', 0x00AC},
    {u'I', 0x2206}, {u'S', 0x2211}, {u'n', 10},     {u'r', 13}};

// The four names of our own, then HTML 4.01's Latin-1 entities (160-255) and its special entities,
// each in the order of its DTD.
constexpr std::u16string_view kLatin1Names[] = {
    u"nbsp",   u"iexcl",  u"cent",   u"pound",  u"curren", u"yen",    u"brvbar", u"sect",   u"uml",
    u"copy",   u"ordf",   u"laquo",  u"not",    u"shy",    u"reg",    u"macr",   u"deg",    u"plusmn",
    u"sup2",   u"sup3",   u"acute",  u"micro",  u"para",   u"middot", u"cedil",  u"sup1",   u"ordm",
    u"raquo",  u"frac14", u"frac12", u"frac34", u"iquest", u"Agrave", u"Aacute", u"Acirc",  u"Atilde",
    u"Auml",   u"Aring",  u"AElig",  u"Ccedil", u"Egrave", u"Eacute", u"Ecirc",  u"Euml",   u"Igrave",
    u"Iacute", u"Icirc",  u"Iuml",   u"ETH",    u"Ntilde", u"Ograve", u"Oacute", u"Ocirc",  u"Otilde",
    u"Ouml",   u"times",  u"Oslash", u"Ugrave", u"Uacute", u"Ucirc",  u"Uuml",   u"Yacute", u"THORN",
    u"szlig",  u"agrave", u"aacute", u"acirc",  u"atilde", u"auml",   u"aring",  u"aelig",  u"ccedil",
    u"egrave", u"eacute", u"ecirc",  u"euml",   u"igrave", u"iacute", u"icirc",  u"iuml",   u"eth",
    u"ntilde", u"ograve", u"oacute", u"ocirc",  u"otilde", u"ouml",   u"divide", u"oslash", u"ugrave",
    u"uacute", u"ucirc",  u"uuml",   u"yacute", u"thorn",  u"yuml"};
// Latin-1 rows take the value 160 + k from their index, so exactly 96 names are needed to end at
// 255.
static_assert(std::size(kLatin1Names) == 96);

constexpr Entity kSpecialEntities[] = {
    {u"quot", 34},      {u"amp", 38},       {u"lt", 60},        {u"gt", 62},        {u"OElig", 338},
    {u"oelig", 339},    {u"Scaron", 352},   {u"scaron", 353},   {u"Yuml", 376},     {u"circ", 710},
    {u"tilde", 732},    {u"ensp", 8194},    {u"emsp", 8195},    {u"thinsp", 8201},  {u"zwnj", 8204},
    {u"zwj", 8205},     {u"lrm", 8206},     {u"rlm", 8207},     {u"ndash", 8211},   {u"mdash", 8212},
    {u"lsquo", 8216},   {u"rsquo", 8217},   {u"sbquo", 8218},   {u"ldquo", 8220},   {u"rdquo", 8221},
    {u"bdquo", 8222},   {u"dagger", 8224},  {u"Dagger", 8225},  {u"permil", 8240},  {u"lsaquo", 8249},
    {u"rsaquo", 8250},  {u"euro", 8364}};
// 4 + 96 + 32 = 132, which is the exact size of the table filled below; changing any count means
// changing that size too.
static_assert(std::size(kSpecialEntities) == 32);

const std::array<Entity, 132>& entityTable() {
  // The table is filled once, on the first call, in this row order; "endl" and "cr" both give 13.
  static const std::array<Entity, 132> table = [] {
    std::array<Entity, 132> rows{};
    size_t i = 0;
    rows[i++] = {u"endl", 13};
    rows[i++] = {u"tab", 9};
    rows[i++] = {u"cr", 13};
    rows[i++] = {u"lf", 10};
    for (size_t k = 0; k < std::size(kLatin1Names); ++k) rows[i++] = {kLatin1Names[k], static_cast<char16_t>(160 + k)};
    for (const Entity& entity : kSpecialEntities) rows[i++] = entity;
    return rows;
  }();
  return table;
}

constexpr std::u16string_view kNumericPrefixes[] = {u"U+", u"u", u""};

// The digit value of one hexadecimal unit in either case, or -1 for any other unit.
int hexValue(char16_t unit) {
  if (unit >= u'0' && unit <= u'9') return unit - u'0';
  if (unit >= u'a' && unit <= u'f') return unit - u'a' + 10;
  if (unit >= u'A' && unit <= u'F') return unit - u'A' + 10;
  return -1;
}

// The escape whose name starts at `start` (just after "#{"): its unit and the position after '}'.
bool findEntityByName(std::u16string_view text, size_t start, char16_t& value, size_t& end, bool& decided) {
  decided = false;
  const std::u16string_view rest = text.substr(start);
  // The first row whose name is a prefix of the remaining text decides the result. It succeeds
  // only when '}' follows the name; otherwise it fails with decided set, which prevents a numeric
  // reading. In "#{tabs}" the row "tab" matches and 's' follows, so the whole escape fails.
  for (const Entity& entity : entityTable()) {
    if (entity.name.size() > rest.size() || rest.substr(0, entity.name.size()) != entity.name) continue;
    decided = true;
    if (entity.name.size() < rest.size() && rest[entity.name.size()] == u'}') {
      value = entity.value;
      end = start + entity.name.size() + 1;
      return true;
    }
    return false;
  }
  return false;
}

// The first prefix that matches with at least one unit after it commits the reading, so a failure
// there is final. It then takes one to four hex digits and needs '}' right after them: "#{U+41}"
// gives 0x41, "#{ue}" gives 0x0E, and "#{12345}" fails because '5' follows the fourth digit.
bool parseNumericEntity(std::u16string_view text, size_t start, char16_t& value, size_t& end) {
  const std::u16string_view rest = text.substr(start);
  for (std::u16string_view prefix : kNumericPrefixes) {
    if (rest.size() <= prefix.size() || rest.substr(0, prefix.size()) != prefix) continue;
    size_t position = prefix.size();
    uint32_t number = 0;
    size_t digits = 0;
    while (digits < 4 && position < rest.size() && hexValue(rest[position]) >= 0) {
      number = number * 16 + static_cast<uint32_t>(hexValue(rest[position]));
      ++position;
      ++digits;
    }
    if (digits == 0 || position >= rest.size() || rest[position] != u'}') return false;
    value = static_cast<char16_t>(number);
    end = start + position + 1;
    return true;
  }
  return false;
}

}  // namespace

std::u16string expandCharacterEscapes(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    // A trailing backslash or caret has no unit to escape and is kept as it is.
    if ((unit != u'\\' && unit != u'^') || i + 1 == text.size()) {
      out.push_back(unit);
      continue;
    }
    const char16_t next = text[++i];
    bool replaced = false;
    const auto apply = [&](const auto& table) {
      for (const Replacement& row : table) {
        if (row.after == next) {
          out.push_back(row.value);
          replaced = true;
          return;
        }
      }
    };
    if (unit == u'\\') {
      apply(kBackslashEscapes);
    } else {
      apply(kCaretEscapes);
    }
    if (replaced) continue;
    // When no row matches, both units are kept, except that a doubled escape character collapses
    // to one; so two backslashes followed by 'n' give one backslash and a plain 'n'.
    out.push_back(unit);
    if (next != unit) out.push_back(next);
  }
  return out;
}

std::u16string expandEscapes(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t hash = text.find(u'#', i);
    if (hash == std::u16string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, hash - i));
    char16_t value = 0;
    size_t end = 0;
    bool decided = false;
    // The shortest escape, "#{a}", needs four units from '#'. A name match is tried first, and the
    // numeric form only when no name decided.
    if (text.size() - hash >= 4 && text[hash + 1] == u'{' &&
        (findEntityByName(text, hash + 2, value, end, decided) ||
         (!decided && parseNumericEntity(text, hash + 2, value, end)))) {
      out.push_back(value);
      i = end;
      continue;
    }
    // Not an escape: only the '#' is emitted, and scanning resumes right after it, so "##{tab}"
    // gives '#' followed by a tab.
    out.push_back(u'#');
    i = hash + 1;
  }
  return out;
}

}  // namespace vornik_private
