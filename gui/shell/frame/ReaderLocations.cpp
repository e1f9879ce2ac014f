/*
 * Builds and holds the flat list behind the location drop-down. Read gathers networks and readers
 * into records without touching a member, so it can run on a worker; Fill then moves those records
 * into entries that own them. Selection and lookup work with indexes into that vector. Clear
 * destroys the records, so pointers taken from item.object or Readers() end with it.
 */
#include "ReaderLocations.h"

#include "gui/shell/TextIds.h"
#include "gui/shell/base/ReaderLogon.h"
#include "gui/shell/base/ResourceText.h"

#include "api/objects/ForEachItem.h"

#include "platform/com/Com.h"

#include <utility>

namespace quarn::shell {

using namespace readerview;

// The entries' images.
enum : int {
  kLocationNetworkImage = 0,
  kLocationReaderImage = 2,
  kLocationAllReadersImage = 4,
  kLocationAccessControlImage = 12,
  kLocationSearchImage = 13,
  kLocationStartImage = 15,
};

CReaderLocations::Networks CReaderLocations::Read(IApplication* api, const ReaderLogonContext& logon)
{
  Networks read;
  CComPtr<ICollection> networks;
  if (FAILED(api->get_ReaderNetworks(&networks)) || !networks) {
    read.failed = true;
    return read;
  }
  quarn::api::ForEachItem<IReaderNetwork>(networks, [&](IReaderNetwork* network) {
    Network entry;
    entry.info = std::make_unique<CNetworkInfo>(network);
    // Leaving here, before the readers are asked for, means no reader of an unscanned network is
    // logged on.
    if (!entry.info->scan)
      return;
    CComPtr<ICollection> readers;
    // A network whose readers cannot be listed still gets its entry, without readers; failed is
    // set just for the list of networks itself.
    if (SUCCEEDED(network->get_Readers(&readers)) && readers)
      quarn::api::ForEachItem<IProximityReader>(readers, [&](IProximityReader* reader) {
        EnsureProximityReaderLoggedOn(reader, false, logon);
        entry.readers.push_back(std::make_unique<CReaderInfo>(reader, 0));
      });
    read.networks.push_back(std::move(entry));
  });
  return read;
}

void CReaderLocations::Add(int kind, const QString& text, int image, int indent, std::unique_ptr<CReaderInfo> reader,
                           std::unique_ptr<CNetworkInfo> network)
{
  // Each entry has its own heap block, so a reference from At() survives growth of the vector,
  // though not Clear.
  auto location = std::make_unique<Location>();
  location->item.kind = kind;
  location->item.image = image;
  // The address is taken before the moves below empty the parameters; moving a unique_ptr leaves
  // the record where it is, so the value holds as long as the entry.
  location->item.object = reader    ? reinterpret_cast<qintptr>(reader.get())
                          : network ? reinterpret_cast<qintptr>(network.get())
                                    : 0;
  location->text = text;
  location->indent = indent;
  location->reader = std::move(reader);
  location->network = std::move(network);
  m_entries.push_back(std::move(location));
}

void CReaderLocations::SetStartOnly()
{
  Clear();
  Add(kStart, ResourceString(text::kStart), kLocationStartImage, 0);
}

void CReaderLocations::Fill(std::vector<Network> networks, bool useTimeSchemes)
{
  Clear();
  Add(kStart, ResourceString(text::kStart), kLocationStartImage, 0);
  for (Network& network : networks) {
    // Read before the call, since the order of arguments is unspecified and network.info could
    // already be moved from.
    const QString name = QString::fromStdU16String(network.info->name);
    Add(kNetwork, name, kLocationNetworkImage, 0, {}, std::move(network.info));
    for (std::unique_ptr<CReaderInfo>& record : network.readers) {
      const QString readerName = QString::fromStdU16String(record->GetName());
      Add(kReader, readerName, kLocationReaderImage, 1, std::move(record));
      ++m_readerCount;
    }
  }
  // One network with two readers gives start 0, network 1, readers 2 and 3, all readers 4 and,
  // without time schemes, search 5. With a single reader the all-readers entry is left out.
  if (m_readerCount > 1)
    Add(kAllReaders, ResourceString(text::kAllReaders), kLocationAllReadersImage, 0);
  if (useTimeSchemes)
    Add(kAccessControl, ResourceString(text::kTimeSchemes), kLocationAccessControlImage, 0);
  Add(kSearch, ResourceString(text::kSearchResults), kLocationSearchImage, 0);
  if (m_readerCount == 0)
    Add(kNoReaders, ResourceString(text::kNoReaders), -1, 0);
}

void CReaderLocations::Clear()
{
  m_entries.clear();
  m_readerCount = 0;
  m_selected = -1;
}

std::vector<CReaderInfo*> CReaderLocations::Readers() const
{
  std::vector<CReaderInfo*> readers;
  for (const auto& location : m_entries)
    if (location->reader)
      readers.push_back(location->reader.get());
  return readers;
}

CReaderLocations::Location* CReaderLocations::Selected() const
{
  // Select stores its index unchecked, so the range is tested here.
  return m_selected >= 0 && m_selected < Count() ? m_entries[static_cast<size_t>(m_selected)].get() : nullptr;
}

int CReaderLocations::Find(int kind, std::optional<qint64> key) const
{
  for (int i = 0; i < Count(); ++i) {
    const Location& location = At(i);
    // The selected entry is passed over even when it matches, so -1 can also mean that the match
    // is the one already selected; callers compare that one themselves.
    if (i == m_selected || location.item.kind != kind)
      continue;
    if (!key || KeyOf(location) == *key)
      return i;
  }
  return -1;
}

qint64 CReaderLocations::KeyOf(const Location& location)
{
  if (location.reader)
    return location.reader->GetSerialNumber();
  if (location.network)
    return location.network->portNumber;
  return 0;
}

std::vector<int> CReaderLocations::UpdateNames()
{
  std::vector<int> changed;
  for (int i = 0; i < Count(); ++i) {
    Location& location = At(i);
    // Starting from the stored text and image makes entries without a record, such as the start
    // page, compare equal and stay out of the result.
    QString text = location.text;
    int image = location.item.image;
    if (location.reader) {
      text = QString::fromStdU16String(location.reader->GetName());
      image = kLocationReaderImage;
    } else if (location.network) {
      text = QString::fromStdU16String(location.network->name);
      image = kLocationNetworkImage;
    } else if (location.item.kind == kAllReaders) {
      image = kLocationAllReadersImage;
    }
    if (text == location.text && image == location.item.image)
      continue;
    location.text = text;
    location.item.image = image;
    changed.push_back(i);
  }
  return changed;
}

}  // namespace quarn::shell
