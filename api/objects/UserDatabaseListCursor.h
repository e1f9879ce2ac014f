// CUserDatabase::ListCursor, for the source files of CUserDatabase that walk the reader's lists of
// users (collecting and searching).
#pragma once

#include "UserDatabase.h"

#include "ApiTiming.h"
#include "NetworkPtr.h"
#include "QR9Message.h"
#include "RecordWalk.h"

#include "platform/base/Text.h"

#include <string>
#include <utility>

// The reader's lists of users as a record walk reads them: the users of a level range
// (SearchFirstUserByLevel, then SearchNextUserByLevel) or the matches of a search
// (SearchUserAdvanced, bit 7 of the mode set on the first request). Neither can be searched
// from a place, so a walk that lost an answer makes another pass. The key of a user is its
// card ID as text.
class CUserDatabase::ListCursor final : public CRecordWalk::Cursor {
public:
  // The users of a level range.
  ListCursor(CUserDatabase& owner, DWORD configuration, BYTE low, BYTE high)
      : m_owner(owner), m_configuration(configuration), m_low(low), m_high(high)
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

  EResume Resume() const override { return EResume::ByAnotherPass; }

  void Send(ERequest request, const std::string*, Exchange& exchange) override
  {
    const bool first = request == ERequest::First;
    if (m_advanced) {
      const BYTE mode = static_cast<BYTE>(m_mode | 0x40 | (first ? 0x80 : 0));
      CQR9MessageSearchUserAdvanced message(mode, m_name.c_str(), m_low, m_high, m_cardID, m_cardType);
      CRecordWalk::Step(*m_owner.GetNetworkPtr(), message, exchange);
    } else if (first) {
      SendFirstByLevel(exchange);
    } else {
      CQR9MessageSearchNextUserByLevel message(m_low, m_high);
      CRecordWalk::Step(*m_owner.GetNetworkPtr(), message, exchange);
    }
  }

  HRESULT Identify(const BYTE* reply, LONG length, std::string& key) override
  {
    const HRESULT hr = m_owner.DecodeRecord(m_configuration, reply, length, m_user);
    if (FAILED(hr))
      return hr;
    CComBSTR id;
    m_user->get__ID(&id);
    key = quarn::platform::Utf16ToUtf8(id.view());
    return S_OK;
  }

  // The valid period of the user just answered.
  HRESULT Take(const BYTE*, LONG) override { return m_owner.ReadValidPeriodOf(m_configuration, m_user); }

  bool FoundAgain(const std::string&, const std::string&) const override { return true; }

private:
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
  bool m_advanced = false;
  BYTE m_mode = 0;
  std::string m_name;
  LONGLONG m_cardID = 0;
  BYTE m_cardType = 0;
  CComPtr<IUser> m_user;
};
