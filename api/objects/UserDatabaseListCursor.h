// CUserDatabase::ListCursor, for the source files of CUserDatabase that walk the reader's lists of
// users (collecting and searching).
#pragma once

#include "UserDatabase.h"

#include "ApiTiming.h"
#include "NetworkPtr.h"
#include "QR9Message.h"
#include "QR9Reply.h"
#include "RecordWalk.h"

#include <cstddef>
#include <string>
#include <utility>

// The reader's lists of users as a record walk reads them: the users of a level range
// (SearchFirstUserByLevel, then SearchNextUserByLevel) or the matches of a search
// (SearchUserAdvanced, bit 7 of the mode set on the first request). Neither list can be set
// behind a user, but the advanced search can: after a loss the walk searches for the card of
// a user passed (the search stands behind it) and reads on with the list's criteria in the
// advanced search, for the users of a level range by that range, on a reader that takes the
// criteria of a "find next" from the request (the walk's narrowed resume: the answer behind the
// place tells); on one that keeps the run's first criteria, the list's own run from its start
// finds every user passed again and reads on behind them. The key of a user is its card: the
// five bytes of its card ID and its card type.
class CUserDatabase::ListCursor final : public CRecordWalk::Cursor {
public:
  // The users of a level range.
  ListCursor(CUserDatabase& owner, DWORD configuration, BYTE low, BYTE high)
    : m_owner(owner), m_configuration(configuration), m_low(low), m_high(high), m_byLevel(true), m_mode(kByLevel)
  {
  }
  // The matches of a search: the mode's criterion bits (without bits 6 and 7) and values.
  ListCursor(CUserDatabase& owner, DWORD configuration, BYTE mode, std::string name, BYTE low, BYTE high,
             LONGLONG cardID, BYTE cardType)
    : m_owner(owner), m_configuration(configuration), m_low(low), m_high(high), m_advanced(true), m_mode(mode),
      m_name(std::move(name)), m_cardID(cardID), m_cardType(cardType)
  {
  }

  CComPtr<IUser>& User() { return m_user; }

  void Send(ERequest request, const std::string* from, Exchange& exchange) override
  {
    switch (request) {
    case ERequest::First:
    case ERequest::SearchFirst:
    case ERequest::Oldest:  // not asked: the lists lose no users while they are read
      m_advanced = !m_byLevel;
      if (m_byLevel) {
        SendFirstByLevel(exchange);
        return;
      }
      SendAdvanced(m_mode, true, m_cardID, m_cardType, exchange);
      return;
    case ERequest::Next:
    case ERequest::SearchNext:
      if (!m_advanced) {
        CQR9MessageSearchNextUserByLevel message(m_low, m_high);
        CRecordWalk::Step(*m_owner.GetNetworkPtr(), message, exchange);
        return;
      }
      SendAdvanced(m_mode, false, m_cardID, m_cardType, exchange);
      return;
    case ERequest::ResumeFirst:
    case ERequest::ResumeNext: {
      if (!m_narrow) {
        // The list again from its start: its own run finds every user passed again.
        Send(request == ERequest::ResumeFirst ? ERequest::First : ERequest::Next, nullptr, exchange);
        return;
      }
      // The search for the anchor's card: the advanced search stands behind it, and the list
      // goes on there on a reader that takes the criteria of a "find next" from the request.
      m_advanced = true;
      LONGLONG cardID = 0;
      BYTE cardType = 0;
      CardOf(*from, cardID, cardType);
      SendAdvanced(kByCard, request == ERequest::ResumeFirst, cardID, cardType, exchange);
      return;
    }
    }
  }

  HRESULT Identify(const BYTE* reply, LONG length, std::string& key) override
  {
    const HRESULT hr = m_owner.DecodeRecord(m_configuration, reply, length, m_user);
    if (FAILED(hr))
      return hr;
    // The decoded record holds its bytes: [group][card ID: 5][level << 4 | card type]...
    const std::size_t data = CQR9Reply::kDataIndex;
    if (m_configuration & ucID) {
      key.assign(reinterpret_cast<const char*>(reply) + data + 1, 5);
      key.push_back(static_cast<char>(reply[data + 6] & 0x0F));
    } else {
      key.assign(reinterpret_cast<const char*>(reply) + data, static_cast<std::size_t>(length) - data - 1);
    }
    return S_OK;
  }

  // The valid period of the user just answered.
  HRESULT Take(const BYTE* reply, LONG length) override
  {
    m_fExchanged = HasValidPeriodToRead(m_configuration, m_user);
    return m_owner.ReadValidPeriodOf(m_configuration, reply, length, m_user);
  }
  bool TakeExchanged() const override { return m_fExchanged; }

  // The search for a card finds that user alone; the list's own run from its start, every user
  // passed.
  bool FoundAgain(const std::string& record, const std::string& from) const override
  {
    return !m_narrow || record == from;
  }
  bool SetNarrow(bool narrow) override
  {
    m_narrow = narrow;
    return true;
  }
  bool NarrowFinds(const std::string& record, const std::string& from) const override { return record == from; }

private:
  static constexpr BYTE kByCard = 0x01;
  static constexpr BYTE kByLevel = 0x04;

  static void CardOf(const std::string& key, LONGLONG& cardID, BYTE& cardType)
  {
    cardID = 0;
    for (std::size_t i = 0; i < 5 && i < key.size(); ++i)
      cardID |= static_cast<LONGLONG>(static_cast<BYTE>(key[i])) << (8 * i);
    cardType = key.size() > 5 ? static_cast<BYTE>(key[5]) : 0;
  }

  // The advanced search with this criterion (bit 6 always set, bit 7 on the first request).
  void SendAdvanced(BYTE mode, bool first, LONGLONG cardID, BYTE cardType, Exchange& exchange)
  {
    const BYTE flags = static_cast<BYTE>(mode | 0x40 | (first ? 0x80 : 0));
    CQR9MessageSearchUserAdvanced message(flags, m_name.c_str(), m_low, m_high, cardID, cardType);
    CRecordWalk::Step(*m_owner.GetNetworkPtr(), message, exchange);
  }

  // The first request of a list by level goes out with the reply bit; a time-out is tried once
  // more with the long time-out, and a busy reader is waited for.
  void SendFirstByLevel(Exchange& exchange)
  {
    CQR9MessageSearchFirstUserByLevel message(m_low, m_high);
    HRESULT hr = m_owner.Transact(exchange.reply, message, FALSE, atTimeoutNormal, &exchange.length);
    if (hr == E_TIMEOUT)
      hr = m_owner.Transact(exchange.reply, message, FALSE, atTimeoutLong, &exchange.length);
    if (hr == S_INPROGRESS) {
      exchange.polled = true;
      hr = m_owner.GetNetworkPtr()->WaitWhileBusy(exchange.reply, atTimeoutLong, &exchange.length);
    }
    exchange.hr = hr;
    // Sending the first request again is harmless: it sets the list back to its start.
    exchange.silent = hr == E_TIMEOUT && !exchange.polled;
    exchange.lost = exchange.silent || hr == E_INCORRECTCHECKSUM;
  }

  CUserDatabase& m_owner;
  DWORD m_configuration;
  BYTE m_low;
  BYTE m_high;
  // The users of a level range: the list's own requests are the level search's.
  bool m_byLevel = false;
  // The advanced search walks the list: always for a search; for the users of a level range
  // once a resume set it behind a user.
  bool m_advanced = false;
  BYTE m_mode = 0;
  std::string m_name;
  LONGLONG m_cardID = 0;
  BYTE m_cardType = 0;
  CComPtr<IUser> m_user;
  bool m_fExchanged = false;  // the last Take read a valid period
  bool m_narrow = false;      // a resume searches for the card of the user it starts from
};
