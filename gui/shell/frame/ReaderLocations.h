// CReaderLocations: the entries of the reader view's location list and the records behind
// them. The start page, every scanned network followed by its readers, all readers (when
// there are several), access control (with time schemes), the search results, and a
// "no readers" entry when there are none. One entry is selected: the one whose views show.
#pragma once

#include "ReaderViewKinds.h"

#include "QuarnAPI.h"

#include "gui/shell/base/NetworkInfo.h"
#include "gui/shell/base/ReaderInfo.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

struct ReaderLogonContext;

namespace quarn::shell {

class CReaderLocations {
public:
  struct Location {
    readerview::ViewItem item;
    QString text;
    int indent = 0;
    std::unique_ptr<CReaderInfo> reader;
    std::unique_ptr<CNetworkInfo> network;
  };

  // A network the list shows and its readers' records, as a worker read them.
  struct Network {
    std::unique_ptr<CNetworkInfo> info;
    std::vector<std::unique_ptr<CReaderInfo>> readers;
  };
  struct Networks {
    bool failed = false;  // the networks could not be read
    std::vector<Network> networks;
  };
  // The API's scanned networks and their readers, each logged on with its stored code when it
  // has one (reader commands: on a worker).
  static Networks Read(IApplication* api, const ReaderLogonContext& logon);

  // The start entry only.
  void SetStartOnly();
  // The full list of the networks (none: the fixed entries only).
  void Fill(std::vector<Network> networks, bool useTimeSchemes);
  // No entries; none selected.
  void Clear();

  int Count() const { return static_cast<int>(m_entries.size()); }
  Location& At(int index) const { return *m_entries[static_cast<size_t>(index)]; }
  int ReaderCount() const { return m_readerCount; }
  std::vector<CReaderInfo*> Readers() const;

  int SelectedIndex() const { return m_selected; }
  Location* Selected() const;
  void Select(int index) { m_selected = index; }
  // Another entry than the selected one of the kind (and key, when given); -1 when none.
  int Find(int kind, std::optional<qint64> key) const;
  // What tells an entry from the others of its kind: a reader's serial number, a network's
  // port, else 0.
  static qint64 KeyOf(const Location& location);

  // The entries take their records' names as they are now; the indexes of those whose text
  // or image changed.
  std::vector<int> UpdateNames();

private:
  void Add(int kind, const QString& text, int image, int indent, std::unique_ptr<CReaderInfo> reader = {},
           std::unique_ptr<CNetworkInfo> network = {});

  std::vector<std::unique_ptr<Location>> m_entries;
  int m_readerCount = 0;
  int m_selected = -1;
};

}  // namespace quarn::shell
