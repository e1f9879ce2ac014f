// CNavigationHistory: the reader view's back and forward list. Every view shown is recorded
// (a location and a view in it); going back or forward hands out an entry to show again,
// which the caller shows without recording it.
#pragma once

#include <QtGlobal>

#include <optional>
#include <vector>

namespace quarn::shell {

class CNavigationHistory {
public:
  // The entries kept; the oldest goes when a new one would exceed it.
  static constexpr int kLimit = 100;

  struct Entry {
    int locationKind = 0;
    qint64 locationKey = 0;  // a reader's serial number, a network's port, else 0
    int viewKind = 0;
    int extra = 0;
    bool operator==(const Entry&) const = default;
  };

  // A view was shown. What lay ahead of the entry gone back to is dropped; an entry equal to
  // the one recorded last is not added again, and a new one makes it the newest.
  void Record(const Entry& entry);
  bool CanGoBack() const;
  bool CanGoForward() const;
  // The entry to show; none when there is nothing to go to.
  std::optional<Entry> Back();
  std::optional<Entry> Forward();
  void Clear();

private:
  std::vector<Entry> m_entries;
  int m_index = -1;  // the entry gone back or forward to; -1: the newest is shown
  std::optional<Entry> m_lastRecorded;
};

}  // namespace quarn::shell
