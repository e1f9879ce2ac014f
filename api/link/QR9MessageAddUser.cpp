/*
 * Builds the AddUser payload from up to three sections, chosen by configuration bits and written
 * in fixed order. A section whose bit is clear takes no bytes, so later ones move forward.
 */
#include "QR9Message.h"

CQR9MessageAddUser::CQR9MessageAddUser(LONGLONG cardID, BYTE cardType, BYTE level, LONG pinCode, const char* name,
                                       DWORD configuration, BYTE userGroupID)
  : CQR9Message(QR9_FRAME_COMMAND, qcAddUser, true), m_llCardID(cardID), m_bCardType(cardType), m_bLevel(level),
    m_lPinCode(pinCode), m_strName(name ? name : ""), m_dwConfiguration(configuration), m_bUserGroupID(userGroupID)
{
}

void CQR9MessageAddUser::WritePayload(CQR9FrameWriter& writer) const
{
  if (m_dwConfiguration & QR9_UC_ID) {
    writer.Byte(m_bUserGroupID & 0x0F);
    writer.CardID(m_llCardID);
    writer.Byte(QR9LevelTypeByte(m_bLevel, m_bCardType));
  }
  if (m_dwConfiguration & QR9_UC_PINCODE) {
    // The PIN's 14 low bits; the two lowest bits of the first byte (tries left) go out as 3.
    const DWORD pin = static_cast<DWORD>(m_lPinCode);
    // PIN 1234 (0x4D2) goes out as 0x4B, 0x13: its low six bits above the 3, then the next eight.
    writer.Byte(static_cast<BYTE>((pin << 2) | 3));
    writer.Byte(static_cast<BYTE>(pin >> 6));
  }
  if (m_dwConfiguration & QR9_UC_NAME)
    writer.CountedText(m_strName, QR9_MAX_NAME_LENGTH);
}
