/*
 * Builds the payload of a user search, in which the flags choose a single criterion: name, level
 * range or card.
 */
#include "QR9Message.h"

CQR9MessageSearchUserAdvanced::CQR9MessageSearchUserAdvanced(BYTE flags, const char* name, BYTE lowLevel,
                                                             BYTE highLevel, LONGLONG cardID, BYTE cardType)
  : CQR9Message(QR9_FRAME_COMMAND, qcSearchUserAdvanced, true), m_bFlags(flags), m_strName(name ? name : ""),
    m_bLowLevel(lowLevel), m_bHighLevel(highLevel), m_llCardID(cardID), m_bCardType(cardType)
{
}

void CQR9MessageSearchUserAdvanced::WritePayload(CQR9FrameWriter& writer) const
{
  writer.Byte(m_bFlags);
  // The order of the tests settles combined flags: 0x06 sends the name and leaves the levels out.
  if (m_bFlags & 0x02) {
    writer.CountedText(m_strName, QR9_MAX_NAME_LENGTH);
  } else if (m_bFlags & 0x04) {
    writer.Byte(m_bLowLevel);
    writer.Byte(m_bHighLevel);
  } else {
    writer.CardID(m_llCardID);
    writer.Byte(m_bCardType);
  }
}
