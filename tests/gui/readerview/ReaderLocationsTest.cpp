// The reader view's location list on its own, filled with records made by hand: the order of
// the entries, the records behind them, finding another entry and taking new names.
#include "gui/shell/frame/ReaderLocations.h"

#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using quarn::shell::CReaderLocations;
namespace kinds = quarn::shell::readerview;

// Networks on ports 3, 4, ... named "N<port>", with the given numbers of readers.
std::vector<CReaderLocations::Network> HandMadeNetworks(const std::vector<int>& readersPerNetwork)
{
  std::vector<CReaderLocations::Network> networks;
  for (size_t i = 0; i < readersPerNetwork.size(); ++i) {
    CReaderLocations::Network network;
    network.info = std::make_unique<CNetworkInfo>();
    network.info->portNumber = static_cast<SHORT>(3 + i);
    network.info->name = u"N" + std::u16string(1, static_cast<char16_t>(u'3' + i));
    for (int r = 0; r < readersPerNetwork[i]; ++r)
      network.readers.push_back(std::make_unique<CReaderInfo>());
    networks.push_back(std::move(network));
  }
  return networks;
}

// The entries as letters: S start, N network, r reader (indented), A all readers, C access
// control, Q search results, 0 no readers, ? anything else (and an indent where none belongs).
std::string LocationLetters(const CReaderLocations& list)
{
  std::string letters;
  for (int i = 0; i < list.Count(); ++i) {
    const CReaderLocations::Location& entry = list.At(i);
    char letter = '?';
    switch (entry.item.kind) {
    case kinds::kStart:
      letter = 'S';
      break;
    case kinds::kNetwork:
      letter = 'N';
      break;
    case kinds::kReader:
      letter = 'r';
      break;
    case kinds::kAllReaders:
      letter = 'A';
      break;
    case kinds::kAccessControl:
      letter = 'C';
      break;
    case kinds::kSearch:
      letter = 'Q';
      break;
    case kinds::kNoReaders:
      letter = '0';
      break;
    default:
      break;
    }
    if (entry.indent != (entry.item.kind == kinds::kReader ? 1 : 0))
      letter = '?';
    letters += letter;
  }
  return letters;
}

TEST(ReaderLocationsTest, NetworksWithTheirReadersBetweenTheFixedEntries)
{
  struct Case {
    const char* name;
    std::vector<int> readersPerNetwork;
    bool timeSchemes;
    const char* expected;
  };
  const Case cases[] = {
      {"no networks", {}, false, "SQ0"},
      {"a network without readers", {0}, true, "SNCQ0"},
      {"one reader: no all-readers entry", {1}, false, "SNrQ"},
      {"readers grouped under their networks", {1, 0, 2}, true, "SNrNNrrACQ"},
  };
  for (const Case& c : cases) {
    CReaderLocations list;
    auto networks = HandMadeNetworks(c.readersPerNetwork);
    std::vector<const void*> records;  // networks and readers in the order they were made
    for (const auto& network : networks) {
      records.push_back(network.info.get());
      for (const auto& reader : network.readers)
        records.push_back(reader.get());
    }
    list.Fill(std::move(networks), c.timeSchemes);
    EXPECT_EQ(LocationLetters(list), c.expected) << c.name;

    // Each network's and reader's entry holds its record and names it in its item.
    std::vector<const void*> held;
    for (int i = 0; i < list.Count(); ++i) {
      const CReaderLocations::Location& entry = list.At(i);
      const void* record = entry.reader ? static_cast<const void*>(entry.reader.get()) : entry.network.get();
      if (!record)
        continue;
      held.push_back(record);
      EXPECT_EQ(entry.item.object, reinterpret_cast<qintptr>(record)) << c.name;
    }
    EXPECT_EQ(held, records) << c.name;
    EXPECT_EQ(list.Readers().size(), static_cast<size_t>(list.ReaderCount())) << c.name;
  }
}

TEST(ReaderLocationsTest, FindsAnotherEntryThanTheSelectedOne)
{
  CReaderLocations list;
  list.Fill(HandMadeNetworks({1, 1}), false);  // S N3 r N4 r A Q
  ASSERT_EQ(LocationLetters(list), "SNrNrAQ");
  const int port3 = 1, port4 = 3;
  EXPECT_EQ(list.Find(kinds::kNetwork, std::nullopt), port3);
  EXPECT_EQ(list.Find(kinds::kNetwork, 4), port4);
  EXPECT_EQ(list.Find(kinds::kNetwork, 5), -1);

  list.Select(port3);
  EXPECT_EQ(list.Selected(), &list.At(port3));
  EXPECT_EQ(list.Find(kinds::kNetwork, std::nullopt), port4) << "the selected entry is skipped";
  EXPECT_EQ(list.Find(kinds::kNetwork, 3), -1);
  EXPECT_EQ(CReaderLocations::KeyOf(list.At(port4)), 4);

  list.Clear();
  EXPECT_EQ(list.Selected(), nullptr);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.ReaderCount(), 0);
}

TEST(ReaderLocationsTest, TakesTheRecordsNewNames)
{
  CReaderLocations list;
  list.Fill(HandMadeNetworks({1, 1}), false);
  EXPECT_TRUE(list.UpdateNames().empty()) << "nothing changed";
  const int port4 = 3;
  list.At(port4).network->name = u"Hall";
  EXPECT_EQ(list.UpdateNames(), std::vector<int>{port4});
  EXPECT_EQ(list.At(port4).text, QStringLiteral("Hall"));
  EXPECT_TRUE(list.UpdateNames().empty());
}

}  // namespace
