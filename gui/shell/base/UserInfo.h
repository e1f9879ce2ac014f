// A card holder as the program's lists and dialogs show it. Records form a singly linked
// list; each record owns the records after it.
#pragma once

#include "QuarnAPI.h"

#include "platform/com/Com.h"

#include <memory>
#include <optional>
#include <string>

class CReaderInfo;

class CUserInfo {
public:
  CUserInfo() = default;
  // A card holder not yet on a reader; the facility code and card number are padded for
  // the card type.
  CUserInfo(ECardType cardType, EUserLevel level, std::u16string name, std::u16string facilityCode,
            std::u16string cardNumber, LONG userGroup);
  CUserInfo(const CUserInfo&) = delete;
  CUserInfo& operator=(const CUserInfo&) = delete;
  ~CUserInfo();

  // Reads the user's fields (null: Clear) and keeps a reference to it.
  void SetUser(IUser* user);
  // Copies every field and the user reference, and the records after other.
  void CopyFrom(const CUserInfo& other);
  // Empties the card, name, level and group and releases the user; the valid period stays.
  void Clear();
  bool HasValidPeriod() const { return validFrom != 0 || validTo != 0; }
  // The name of the user's reader (cached once read); nullopt when none is known.
  std::optional<std::u16string> GetReaderName();
  // Gives the record its reader's name as known already, so that GetReaderName asks nothing.
  void SetReaderName(std::u16string name) { GetExtras().readerName = std::move(name); }
  // The wizards' reader list for this record: the reader selection, then one result per
  // reader (its code as tag). Made on first use, and the reference stays valid as long as the
  // record lives. CopyFrom leaves it; Clear empties it. The const form never allocates.
  std::shared_ptr<CReaderInfo>& Readers();
  const std::shared_ptr<CReaderInfo>& Readers() const;
  // Text 3000 + card type for the known card types, else text 3000.
  std::u16string GetCardTypeText() const;
  // Text 5000 + level for the known levels, else text 5000.
  std::u16string GetLevelText() const;

  CUserInfo* GetNext() const { return next.get(); }

  ECardType cardType = static_cast<ECardType>(0);
  EUserLevel level = static_cast<EUserLevel>(0);
  LONG userGroup = -1;
  // The network address of the reader that holds the user; -1 until read.
  SHORT networkAddress = -1;
  std::u16string facilityCode;
  std::u16string cardNumber;
  std::u16string name;
  DATE validFrom = 0;
  DATE validTo = 0;
  CComPtr<IUser> user;
  std::unique_ptr<CUserInfo> next;
  ULONG64 cardId = 0;

private:
  // Held apart, made on demand: the users pane holds tens of thousands of records and most
  // never show a reader name or take part in a wizard.
  struct Extras {
    std::shared_ptr<CReaderInfo> readers;
    std::optional<std::u16string> readerName;
  };
  Extras& GetExtras();

  std::unique_ptr<Extras> m_extras;
};

// The pane keeps one record per user. 168 bytes and the allocator's 8-byte header fill a
// 176-byte heap chunk; one field more moves every record to the next size class (16 bytes
// a user).
static_assert(sizeof(void*) != 8 || sizeof(CUserInfo) <= 168, "CUserInfo outgrew its heap size class");
