// The site of quarn-readersim: its options, the layouts, and the made-up users and events.
#include "SimSite.h"

#include "SimBus.h"

#include "SimProtocol.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

namespace quarn::sim {

namespace {

// Turns command-line arguments into a site setup and the setup into readers on a bus. ParseSimSite
// reads the options first and ties them to readers afterwards, so their order on the command line
// is free. SetUpSimSite then gives each reader its codes, clock and layout, and after the layout
// its users and its events, since each of these steps builds on the one before. The made-up
// content follows from fixed formulas and a seeded generator, so the same options and the same
// time give the same site. Faults can be switched on at once or left for a later call of
// SetSimSiteFaults.
constexpr DWORD kDay = 24 * 3600;
// SetUpSimSite stores the version in one BYTE, so 2.55 is the highest that fits.
constexpr int kMaxFirmware = 255;
constexpr int kMaxCount = 65535;
constexpr BYTE kLayoutParameter = 39;
// The usage text repeats this limit as a literal, so both have to change together.
constexpr long kMaxLateMs = 600000;

// The readers' layouts: users, events, names, PIN codes, valid periods, user groups.
constexpr std::array<SimLayout, kSimLastLayout + 1> kLayouts = {{
    {5000, 0, false, false, false, false},
    {3700, 0, false, true, false, false},
    {3200, 1000, false, false, false, false},
    {2400, 1000, false, true, false, false},
    {1300, 0, true, false, false, false},
    {1200, 0, true, true, false, false},
    {850, 1000, true, false, false, false},
    {800, 1000, true, true, false, false},
    {1000, 2300, false, false, false, false},
    {1000, 2100, false, true, false, false},
    {1000, 700, true, false, false, false},
    {1000, 500, true, true, false, false},
    {250, 2800, false, false, false, false},
    {250, 2750, false, true, false, false},
    {250, 2350, true, false, false, false},
    {250, 2300, true, true, false, false},
    {600, 500, true, true, true, true},
    {250, 1750, true, true, true, true},
}};

// A small fixed generator: the same site on every start.
class Random {
public:
  // The seed is spread by a multiplication, so neighbouring reader addresses start from states far
  // apart. The arithmetic is unsigned and wraps at 32 bits by definition.
  explicit Random(std::uint32_t seed) : m_state(seed * 2654435761u + 12345u) {}
  std::uint32_t Next()
  {
    // A linear congruential step modulo 2^32. The low bits of such a generator repeat after short
    // periods, so the lowest eight are dropped and results lie in 0 to 2^24 - 1. One more or one
    // less call anywhere changes everything drawn after it.
    m_state = m_state * 1664525u + 1013904223u;
    return m_state >> 8;
  }
  // Gives 0 to n - 1. n must be above 0, as 0 would divide by zero.
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint32_t>(n)); }

private:
  std::uint32_t m_state;
};

constexpr const char* kFirstNames[] = {"Anna", "Ben",  "Carla", "David", "Eva",   "Frank", "Greta",
                                       "Hugo", "Iris", "Jonas", "Karin", "Lukas", "Mia",   "Nils",
                                       "Olga", "Paul", "Rosa",  "Simon", "Tara",  "Victor"};
constexpr const char* kLastNames[] = {"Adler", "Berger", "Conrad", "Dorn",   "Engel", "Fischer", "Graf",
                                      "Hahn",  "Imhof",  "Jansen", "Keller", "Lang",  "Moser",   "Neumann",
                                      "Ott",   "Peters", "Roth",   "Sommer", "Thiel", "Vogel"};
// Taken from the arrays, so the name formula in AddSimUsers follows when names are added or
// removed.
constexpr int kFirst = static_cast<int>(std::size(kFirstNames));
constexpr int kLast = static_cast<int>(std::size(kLastNames));

// "[ADDRESS:]VALUE": the address (-1 when none is given) and the value's text.
bool SplitAddress(const std::string& text, int* address, std::string* value)
{
  // Without a colon the whole text is the value and the address stays -1, which callers read
  // either as "every reader" or as a missing address.
  const std::size_t colon = text.find(':');
  *address = -1;
  *value = text;
  if (colon == std::string::npos)
    return true;
  char* end = nullptr;
  // strtol sets errno only when it fails and does not clear it, so an old error would be taken for
  // a new one.
  errno = 0;
  const long n = std::strtol(text.c_str(), &end, 10);
  // The number has to end exactly at the colon: "3:40" gives address 3 and text "40", while
  // "3x:40" fails. A colon in front needs its own test, because strtol then stops at the start,
  // which is also where the colon stands.
  if (errno != 0 || end != text.c_str() + colon || colon == 0 || n < 0 || n > 254)
    return false;
  *address = static_cast<int>(n);
  *value = text.substr(colon + 1);
  return true;
}

bool ReadNumber(const std::string& text, long low, long high, long* value)
{
  // Allowing digits only refuses the signs and leading spaces that strtol would take. The cap of
  // ten digits keeps the number within a 64-bit long. The value is written only on success.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 10)
    return false;
  const long n = std::strtol(text.c_str(), nullptr, 10);
  if (n < low || n > high)
    return false;
  *value = n;
  return true;
}

// "1.80" -> 180.
bool ReadVersion(const std::string& text, long* value)
{
  const std::size_t dot = text.find('.');
  long major = 0, minor = 0;
  // Exactly two digits must follow the dot, so "1.8" is refused rather than read as 1.08 or 1.80.
  // The sum is tested last, once both parts are read: 2.55 passes and 2.56 does not.
  if (dot == std::string::npos || text.size() - dot - 1 != 2 || !ReadNumber(text.substr(0, dot), 0, 2, &major) ||
      !ReadNumber(text.substr(dot + 1), 0, 99, &minor) || major * 100 + minor > kMaxFirmware)
    return false;
  *value = major * 100 + minor;
  return true;
}

// "none" or a comma list of read, search and users, each once.
bool ReadRestartKeeps(const std::string& text, SimReadings* readings)
{
  // Every cursor is reset first, so a repeated option replaces the earlier list instead of adding
  // to it.
  readings->readCursor = readings->searchCursor = readings->userCursors = SimReadings::AtRestart::Reset;
  if (text == "none")
    return true;
  std::size_t at = 0;
  for (;;) {
    const std::size_t comma = text.find(',', at);
    // "read,users" is cut into "read" and then, from position 5 on, "users". A trailing comma
    // leaves an empty name, which matches no cursor and fails below.
    const std::string name = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    SimReadings::AtRestart* cursor = name == "read"     ? &readings->readCursor
                                     : name == "search" ? &readings->searchCursor
                                     : name == "users"  ? &readings->userCursors
                                                        : nullptr;
    // A cursor that is already Kept was named before in this list, which is how duplicates are
    // found.
    if (!cursor || *cursor == SimReadings::AtRestart::Kept)
      return false;
    *cursor = SimReadings::AtRestart::Kept;
    if (comma == std::string::npos)
      return true;
    at = comma + 1;
  }
}

SimSiteReader* FindReader(SimSiteSetup& setup, int address)
{
  // The pointer leads into the readers vector and is good only until a reader is added.
  // ParseSimSite dereferences it only after its list of readers is complete.
  for (SimSiteReader& r : setup.readers)
    if (r.address == address)
      return &r;
  return nullptr;
}

}  // namespace

const SimLayout& SimLayoutOf(int number)
{
  // Numbers outside the table are pulled to its nearest end, so the index is valid for every int.
  // The reference stays good for the whole run, as the table is a constant.
  return kLayouts[static_cast<std::size_t>(std::clamp(number, 0, kSimLastLayout))];
}

std::string SimSiteUsage()
{
  // The ranges and defaults in this text are written out by hand; a change to the limits, the
  // layouts or ParseSimSite needs the same change here.
  return "usage: quarn-readersim [OPTION]...\n"
         "Runs a bus of simulated readers behind a pseudo-terminal and prints its path; stops on Ctrl-C.\n"
         "\n"
         "Readers (each option naming an ADDRESS needs a reader of --reader at that address):\n"
         "  --reader ADDRESS[:NAME]       a reader at ADDRESS (0-254); reader 1 when none is given\n"
         "  --bootloader ADDRESS          keeps that reader in its boot loader\n"
         "  --logon ADDRESS:PIN           that reader asks for a logon before it tells or sets its clock;\n"
         "                                PIN becomes both its installer and its user code\n"
         "  --silent ADDRESS              that reader hears every request but never answers (a reader that\n"
         "                                lost its power or its line); repeatable\n"
         "  --late ADDRESS:MS             that reader answers every request MS milliseconds late (1-600000;\n"
         "                                the line waits for it meanwhile); repeatable\n"
         "  --faults-on-signal            --silent and --late wait for SIGUSR1, and each SIGUSR1 switches\n"
         "                                them on or off (the program finds the readers on a clean line first)\n"
         "\n"
         "Reader content (without ADDRESS: for every reader that has no value of its own):\n"
         "  --firmware [ADDRESS:]VERSION  firmware version, e.g. 1.80 (default 1.80; time schemes need 1.64)\n"
         "  --filesystem [ADDRESS:]N      file-system layout 0-17 (default 16: users with valid periods and\n"
         "                                user groups, for time schemes; 0-15 are the layouts without them)\n"
         "  --users [ADDRESS:]COUNT       card holders (default 0), at most what the layout holds\n"
         "  --events [ADDRESS:]COUNT      events of the last weeks (default 0): accesses, refusals, alarms,\n"
         "                                configuration changes; a layout without an event log keeps none\n"
         "\n"
         "Searches and cursors (every reader; the readers' documentation leaves them open):\n"
         "  --find-next own|first         a \"find next\" looks for its own criteria (default) or goes on\n"
         "                                with those of the search's first request\n"
         "  --match-order stored|sorted   a search answers its matches in the order stored (default) or\n"
         "                                sorted: events by time, users by card\n"
         "  --restart-keeps LIST          the cursors a restart keeps: none (default) or a comma list of\n"
         "                                read (the event log's), search (the event search's), users\n"
         "\n"
         "Line:\n"
         "  --link PATH                   makes PATH a symlink to the pseudo-terminal\n"
         "  --com N                       points COM port N at the link (needs --link)\n"
         "  --speed BAUD                  the readers hear only a line set to that speed\n"
         "  --pace                        gives the line the timing of a real one\n"
         "  --help                        shows this text\n"
         "\n"
         "Every reader's access codes: installer 418275963 (the factory code), user 1234, unless --logon\n"
         "gives another. Its clock starts at the computer's local time.\n";
}

// Works in two passes: the loop checks each option by itself and collects what names a reader, and
// the steps after it look the readers up. That lets "--silent 3" stand before "--reader 3". On
// false *error holds the reason, and the setup may be partly filled.
bool ParseSimSite(const std::vector<std::string>& args, SimSiteSetup* setup, std::string* error)
{
  struct Pending {
    std::string option;
    int address;
    long value;
  };
  // Values for one reader and for all readers wait here in the order given, so the later of two
  // values for the same target wins.
  std::vector<Pending> perReader;
  std::vector<BYTE> bootloaders;
  std::vector<std::pair<BYTE, LONG>> logons;
  std::vector<BYTE> silent;
  std::vector<std::pair<BYTE, DWORD>> late;
  auto fail = [&](const std::string& why) {
    *error = why;
    return false;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Help ends the reading at once: later arguments are not looked at, but a mistake before it
    // has already been reported.
    if (arg == "--help" || arg == "-h") {
      setup->help = true;
      return true;
    }
    // Options without a value have to be handled before the test below, which demands a further
    // argument.
    if (arg == "--pace") {
      setup->pace = true;
      continue;
    }
    if (arg == "--faults-on-signal") {
      setup->faultsOnSignal = true;
      continue;
    }
    if (i + 1 >= args.size())
      return fail(arg.rfind("--", 0) == 0 ? arg + " needs a value" : "unknown option " + arg);
    // Moves the loop past the value, so it is not read as an option of its own.
    const std::string& value = args[++i];
    int address = -1;
    std::string text;
    long n = 0;
    if (arg == "--reader") {
      const std::size_t colon = value.find(':');
      // Without a colon the position is npos and substr yields the whole text, so both forms take
      // this path.
      if (!ReadNumber(value.substr(0, colon), 0, 254, &n))
        return fail("--reader needs an address 0-254: " + value);
      if (FindReader(*setup, static_cast<int>(n)))
        return fail("two readers at address " + std::to_string(n));
      SimSiteReader reader;
      reader.address = static_cast<BYTE>(n);
      if (colon != std::string::npos)
        reader.name = value.substr(colon + 1);
      setup->readers.push_back(reader);
    } else if (arg == "--bootloader") {
      if (!ReadNumber(value, 0, 254, &n))
        return fail("--bootloader needs an address: " + value);
      bootloaders.push_back(static_cast<BYTE>(n));
    } else if (arg == "--logon") {
      long pin = 0;
      // SplitAddress leaves -1 when no address is given; here one is required. The upper bound is
      // the largest value of a signed 32-bit LONG.
      if (!SplitAddress(value, &address, &text) || address < 0 || !ReadNumber(text, 0, 0x7FFFFFFF, &pin))
        return fail("--logon needs ADDRESS:PIN: " + value);
      logons.emplace_back(static_cast<BYTE>(address), static_cast<LONG>(pin));
    } else if (arg == "--silent") {
      if (!ReadNumber(value, 0, 254, &n))
        return fail("--silent needs an address: " + value);
      silent.push_back(static_cast<BYTE>(n));
    } else if (arg == "--late") {
      long ms = 0;
      // The delay starts at 1 because a lateMs of 0 stands for a reader that is not late.
      if (!SplitAddress(value, &address, &text) || address < 0 || !ReadNumber(text, 1, kMaxLateMs, &ms))
        return fail("--late needs ADDRESS:MS (MS 1-" + std::to_string(kMaxLateMs) + "): " + value);
      late.emplace_back(static_cast<BYTE>(address), static_cast<DWORD>(ms));
    } else if (arg == "--firmware" || arg == "--filesystem" || arg == "--users" || arg == "--events") {
      // Each step runs only if the ones before it succeeded, so n is used only when the address
      // and the value were both well formed.
      bool ok = SplitAddress(value, &address, &text);
      if (arg == "--firmware")
        ok = ok && ReadVersion(text, &n);
      else if (arg == "--filesystem")
        ok = ok && ReadNumber(text, 0, kSimLastLayout, &n);
      else
        ok = ok && ReadNumber(text, 0, kMaxCount, &n);
      if (!ok)
        return fail(arg + ": not a value it takes: " + value);
      perReader.push_back({arg, address, n});
    } else if (arg == "--find-next" && (value == "own" || value == "first")) {
      setup->readings.findNext = value == "own" ? SimReadings::FindNext::OwnCriteria
                                                : SimReadings::FindNext::FirstCriteria;
    } else if (arg == "--match-order" && (value == "stored" || value == "sorted")) {
      setup->readings.order = value == "stored" ? SimReadings::Order::Stored : SimReadings::Order::Sorted;
    } else if (arg == "--restart-keeps") {
      if (!ReadRestartKeeps(value, &setup->readings))
        return fail("--restart-keeps needs none or a comma list of read, search, users: " + value);
    } else if (arg == "--link" && !value.empty() && value[0] == '/') {
      setup->link = value;
    } else if (arg == "--com" && ReadNumber(value, 1, 255, &n)) {
      setup->com = n;
    } else if (arg == "--speed" && ReadNumber(value, 0, 115200, &n)) {
      setup->speed = n;
    } else {
      // Options whose value is tested in their own condition, such as --link with a relative path
      // or --com 0, also end up here.
      return fail("unknown option or wrong value: " + arg + " " + value);
    }
  }
  // Tested after the loop, so --com may stand before --link. 0 means that no port was given, as
  // the option takes 1 to 255.
  if (setup->com != 0 && setup->link.empty())
    return fail("--com needs --link");
  // The default reader is added before any option is tied to a reader, so "--silent 1" works
  // without a --reader.
  if (setup->readers.empty()) {
    SimSiteReader reader;
    reader.address = 1;
    setup->readers.push_back(reader);
  }
  for (BYTE address : bootloaders) {
    SimSiteReader* reader = FindReader(*setup, address);
    if (!reader)
      return fail("--bootloader names no reader of --reader: " + std::to_string(address));
    reader->bootloader = true;
  }
  for (const auto& [address, pin] : logons) {
    SimSiteReader* reader = FindReader(*setup, address);
    if (!reader)
      return fail("--logon names no reader of --reader: " + std::to_string(address));
    // When a reader is named twice the later PIN wins, unlike --silent and --late, which refuse a
    // repeat.
    reader->logonPin = pin;
  }
  for (BYTE address : silent) {
    SimSiteReader* reader = FindReader(*setup, address);
    if (!reader)
      return fail("--silent names no reader of --reader: " + std::to_string(address));
    if (reader->silent)
      return fail("--silent names reader " + std::to_string(address) + " twice");
    reader->silent = true;
  }
  // Runs after the silent readers are marked; only then can the test for a reader that is both
  // silent and late see them.
  for (const auto& [address, ms] : late) {
    SimSiteReader* reader = FindReader(*setup, address);
    if (!reader)
      return fail("--late names no reader of --reader: " + std::to_string(address));
    // A delay is at least 1, so a value other than 0 shows that the reader was named before.
    if (reader->lateMs != 0)
      return fail("--late names reader " + std::to_string(address) + " twice");
    if (reader->silent)
      return fail("reader " + std::to_string(address) + " cannot be both silent and late");
    reader->lateMs = ms;
  }
  for (const Pending& p : perReader) {
    const int value = static_cast<int>(p.value);
    // Without an address the value becomes the site's default. A reader's own value is kept apart
    // and preferred through value_or, so it wins whichever of the two came first.
    if (p.address < 0) {
      (p.option == "--firmware"     ? setup->firmware
       : p.option == "--filesystem" ? setup->fileSystem
       : p.option == "--users"      ? setup->users
                                    : setup->events) = value;
      continue;
    }
    SimSiteReader* reader = FindReader(*setup, p.address);
    if (!reader)
      return fail(p.option + " names no reader of --reader: " + std::to_string(p.address));
    (p.option == "--firmware"     ? reader->firmware
     : p.option == "--filesystem" ? reader->fileSystem
     : p.option == "--users"      ? reader->users
                                  : reader->events) = value;
  }
  // The users are checked last, when both the layout and the count of each reader are settled.
  // With the default layout 16, "--users 700" fails at 600, but it passes together with
  // "--filesystem 0", which holds 5000.
  for (const SimSiteReader& r : setup->readers) {
    const int layout = r.fileSystem.value_or(setup->fileSystem);
    const int users = r.users.value_or(setup->users);
    if (users > SimLayoutOf(layout).users)
      return fail("reader " + std::to_string(r.address) + ": " + std::to_string(users) + " users, but file system " +
                  std::to_string(layout) + " holds " + std::to_string(SimLayoutOf(layout).users));
  }
  return true;
}

// Has to run before the users and events are made: AddSimUsers reads the capacity and
// configuration set here, and AddSimEvents the log's capacity and the support for time schemes.
void ApplySimLayout(CSimReader& reader, int number)
{
  const SimLayout& layout = SimLayoutOf(number);
  reader.parameters.SetValue(kLayoutParameter, static_cast<DWORD>(number));
  reader.users.capacity = static_cast<WORD>(layout.users);
  // The ID bit is set for every layout, as the card is what identifies a user; the other bits
  // follow the layout's row.
  reader.users.configuration = static_cast<BYTE>(
      kSimUserID | (layout.pins ? kSimUserPin : 0) | (layout.names ? kSimUserName : 0) |
      (layout.validPeriods ? kSimUserValidPeriod : 0) | (layout.userGroups ? kSimUserGroups : 0));
  reader.events.capacity = static_cast<std::size_t>(layout.events);
  reader.schedules.timeSchemesSupported = layout.userGroups;
}

// Everything about a user follows from the index i and the time, without the random generator.
// Users are added behind those already there, and the loop stops quietly at the capacity.
void AddSimUsers(CSimReader& reader, int count, DWORD nowSeconds)
{
  // The same card holders on every reader of the site, as an installation keeps them.
  for (int i = 0; i < count && reader.users.users.size() < static_cast<std::size_t>(reader.users.capacity); ++i) {
    SimUser user;
    // Of every ten users one gets type 8, one type 9 and eight type 0. Each kind has its own base
    // and step, so no card ID and type pair occurs twice: index 2 gives card 12000000 + 2 * 4099 =
    // 12008198.
    if (i % 10 == 7) {
      user.cardType = 8;  // MIFARE
      user.cardID = 0x04A1000000ull + static_cast<std::uint64_t>(i) * 131u;
    } else if (i % 10 == 9) {
      user.cardType = 9;  // EM Marin
      user.cardID = 0x1F00000000ull + static_cast<std::uint64_t>(i) * 977u;
    } else {
      user.cardType = 0;  // standard proximity
      user.cardID = 12000000u + static_cast<std::uint64_t>(i) * 4099u;
    }
    // Index 0 gets level 5; the indexes 1, 16, 31 and so on get level 1.
    user.level = i == 0 ? 5 : (i % 15 == 1 ? 1 : 0);  // an unlock master and some special users
    if (reader.users.configuration & kSimUserName) {
      // Adding i / kFirst shifts the last names by one after each round of first names: index 0 is
      // Anna Adler and index 20 is Anna Berger. With 20 names in each list, the pairs repeat only
      // after 400 users.
      user.name = std::string(kFirstNames[i % kFirst]) + " " + kLastNames[(i / kFirst + i) % kLast];
      // From the first repeat on a number keeps the names apart: index 400 becomes "Anna Adler 2".
      if (i >= kFirst * kLast)
        user.name += " " + std::to_string(i / (kFirst * kLast) + 1);
    }
    // Every third user gets a PIN from 1000 to 9999, which has four digits and fits the 14 bits of
    // the record: index 3 gives 1000 + 2199 = 3199.
    if ((reader.users.configuration & kSimUserPin) && i % 3 == 0)
      user.pin = 1000 + (i * 733) % 9000;
    if ((reader.users.configuration & kSimUserValidPeriod) && i % 8 == 5) {
      // The period covers now, so these cards are valid when the site starts.
      user.start = nowSeconds - 30 * kDay;
      user.end = nowSeconds + 90 * kDay;
    }
    reader.users.users.push_back(user);
  }
}

// Draws all times first and sorts them, then gives each time an event. The users must be in place
// already, because most events pick one of them.
void AddSimEvents(CSimReader& reader, int count, DWORD nowSeconds)
{
  if (count <= 0 || reader.events.capacity == 0)
    return;
  // The address is part of the seed, so readers with the same users still get different logs.
  Random random(reader.address + 7u);
  // The days the events spread over: about 25 a day, at least one week.
  const int days = std::clamp(count / 25, 7, 90);
  // Midnight of the current day; whole days are subtracted from it below.
  const DWORD today = nowSeconds - nowSeconds % kDay;
  std::vector<DWORD> times;
  times.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    DWORD day = 0;
    // A weekend day is kept with a chance of one in ten and otherwise drawn again. After four
    // tries the last day stands, whatever it is, so the loop has an end.
    for (int tries = 0; tries < 4; ++tries) {
      day = today - static_cast<DWORD>(random.Below(days)) * kDay;
      // 2000-01-01 was a Saturday: day 0 and 1 of each week are the weekend.
      if ((day / kDay) % 7 >= 2 || random.Below(10) == 0)
        break;
    }
    // Times run from 7:00:00 to 17:59:59, as the offset is at most 11 hours less one second.
    DWORD time = day + static_cast<DWORD>(7 * 3600 + random.Below(11 * 3600));
    // A time drawn for today may lie ahead of the clock; it is replaced by one within the last
    // hour.
    if (time > nowSeconds)
      time = nowSeconds - static_cast<DWORD>(random.Below(3600));
    times.push_back(time);
  }
  // The times were drawn in random order, while the log keeps events in the order they are added,
  // and that order should rise with time.
  std::sort(times.begin(), times.end());

  const std::vector<SimUser>& users = reader.users.users;
  auto userEvent = [&](DWORD time, BYTE id, const SimUser& user) {
    // The name is cut to at most 29 bytes for the event, while the user keeps the full one.
    return SimEventLog::User(time, id, user.cardID, user.cardType, user.level, user.name.substr(0, 29));
  };
  // Must not be called without users, since Below(0) would divide by zero. The first branch on
  // `kind` below takes that case.
  auto someUser = [&]() -> const SimUser& {
    return users[static_cast<std::size_t>(random.Below(static_cast<int>(users.size())))];
  };
  for (int i = 0; i < count; ++i) {
    const DWORD time = times[static_cast<std::size_t>(i)];
    if (i == 0) {
      reader.events.Add(SimEventLog::Plain(time, 128));  // event log opened
      continue;
    }
    // Uniform over 0 to 99, so the width of each range is its share in percent: 55 for access
    // granted, 10 for exit, 8 for unknown cards. The ranges are tested in order, and 72 to 79 is
    // taken out first.
    const int kind = random.Below(100);
    if (users.empty() || (kind >= 72 && kind < 80)) {
      // A card the reader does not know.
      SimUser stranger;
      // These IDs lie between 90000000 and 98999999. The site's type 0 cards stay below 33 million
      // even with the 5000 users of the largest layout, so a stranger is not one of them.
      stranger.cardID = 90000000u + static_cast<std::uint64_t>(random.Below(9000000));
      reader.events.Add(userEvent(time, 1, stranger));
    } else if (kind < 55) {
      reader.events.Add(userEvent(time, 0, someUser()));  // access granted
    } else if (kind < 65) {
      reader.events.Add(userEvent(time, 14, someUser()));  // exit granted
    } else if (kind < 72) {
      // The user is drawn once and used for both the PIN test and the event; a second draw could
      // log a PIN entry for a user without one.
      const SimUser& user = someUser();
      reader.events.Add(userEvent(time, user.pin >= 0 ? 2 : 0, user));  // with PIN code
    } else if (kind < 84) {
      reader.events.Add(userEvent(time, 3, someUser()));  // wrong PIN code
    } else if (kind < 87) {
      // The event depends on the layout: only a reader that supports time schemes logs 21, the
      // others log 1.
      reader.events.Add(userEvent(time, reader.schedules.timeSchemesSupported ? 21 : 1, someUser()));
    } else if (kind < 89) {
      reader.events.Add(userEvent(time, 20, someUser()));  // outside the valid period
    } else if (kind < 91) {
      reader.events.Add(SimEventLog::Plain(time, 9));  // forced entry, then its end
      // The end takes the next sorted time, so it does not come before the start, and raising i
      // keeps the total at count. If the start was the last event, the end is left out.
      if (++i < count)
        reader.events.Add(SimEventLog::Plain(times[static_cast<std::size_t>(i)], 12));
    } else if (kind < 92) {
      reader.events.Add(SimEventLog::Plain(time, 8));  // tamper, then its end
      // Pairs up in the same way as the forced entry above.
      if (++i < count)
        reader.events.Add(SimEventLog::Plain(times[static_cast<std::size_t>(i)], 11));
    } else if (kind < 94) {
      reader.events.Add(userEvent(time, 68, someUser()));  // user added
    } else if (kind < 95) {
      reader.events.Add(userEvent(time, 72, someUser()));  // user changed
    } else if (kind < 97) {
      // Door open time (parameter 13) changed.
      reader.events.Add(SimEventLog::Parameter(time, 65, 3, 13, 5 + random.Below(6), 1));
    } else {
      reader.events.Add(SimEventLog::Clock(time, 71, time));  // clock set
    }
  }
}

// The calls inside depend on their order: the layout comes before the users, and the users before
// the events. `nowSeconds` serves the clock, the valid periods and the event times alike, so they
// agree with each other.
void SetUpSimSite(const SimSiteSetup& setup, CSimBus& bus, DWORD nowSeconds)
{
  for (const SimSiteReader& r : setup.readers) {
    bus.AddReader(r.address);
    bus.Update(r.address, [&](CSimReader& reader) {
      // A reader given without a name keeps the one it was created with.
      if (!r.name.empty())
        reader.name = r.name;
      reader.versions.application = static_cast<BYTE>(r.firmware.value_or(setup.firmware));
      reader.installerPin = kSiteInstallerCode;
      reader.userPin = kSiteUserCode;
      // Comes after the site's codes so that it replaces both. The PIN is tested for presence, not
      // for its value, so "--logon 1:0" works too.
      if (r.logonPin) {
        reader.installerPin = reader.userPin = *r.logonPin;
        reader.SetNeedsLogon(command::kGetRTCTime, true);
        reader.SetNeedsLogon(command::kSetRTCTime, true);
      }
      reader.SetClockSeconds(nowSeconds);
      // The reader's own values go before the site's defaults, the same choice ParseSimSite made
      // when it checked the number of users.
      ApplySimLayout(reader, r.fileSystem.value_or(setup.fileSystem));
      AddSimUsers(reader, r.users.value_or(setup.users), nowSeconds);
      AddSimEvents(reader, r.events.value_or(setup.events), nowSeconds);
      if (r.bootloader)
        reader.softwareMode = kSoftwareModeBootloader;
      reader.readings = setup.readings;
    });
  }
  // With faultsOnSignal set the site starts without faults, and switching them on is left to the
  // caller.
  if (!setup.faultsOnSignal)
    SetSimSiteFaults(setup, bus, true);
}

// Clears the faults first, so switching on twice does not pile them up; switching off is the
// clearing alone. The setup is only read, so this can be repeated as often as needed.
void SetSimSiteFaults(const SimSiteSetup& setup, CSimBus& bus, bool on)
{
  bus.ClearFaults();
  if (!on)
    return;
  for (const SimSiteReader& r : setup.readers) {
    if (!r.silent && r.lateMs == 0)
      continue;
    SimFault fault;
    // ParseSimSite refuses readers that are both silent and late, so this choice hides no delay.
    // For a silent reader the delay below is 0.
    fault.kind = r.silent ? SimFault::Silence : SimFault::Late;
    fault.count = -1;  // every answer, for as long as it stays
    fault.delayMs = r.lateMs;
    bus.InjectFault(r.address, fault);
  }
}

// Gives the reader's clock value from the computer's local time: at 12:00 in a zone two hours
// ahead of UTC the result counts up to 12:00, not 10:00.
DWORD SimLocalNowSeconds()
{
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The local wall-clock time read as if it were UTC, counted from 2000-01-01.
  const std::time_t wall = timegm(&local);
  // 10957 days of 86400 seconds lie between the start of 1970, where time_t counts from, and the
  // start of 2000.
  constexpr std::time_t k2000 = 946684800;
  // A computer clock set before 2000 gives 0, as the difference would be negative and wrap in the
  // unsigned DWORD.
  return wall > k2000 ? static_cast<DWORD>(wall - k2000) : 0;
}

}  // namespace quarn::sim
