/*
 * Builds the payload of an event search: flags, a range and a start time, followed by one search
 * key. The flags decide whether that key is the name or the card, and the other one is not sent.
 */
#include "QR9Message.h"

CQR9MessageSearchEventAdvanced::CQR9MessageSearchEventAdvanced(BYTE flags, BYTE rangeLow, BYTE rangeHigh,
                                                               DWORD startTime, const char* name, LONGLONG cardID,
                                                               BYTE cardType)
  : CQR9Message(QR9_FRAME_COMMAND, qcSearchEventAdvanced, true), m_bFlags(flags), m_bRangeLow(rangeLow),
    m_bRangeHigh(rangeHigh), m_dwStartTime(startTime), m_strName(name ? name : ""), m_llCardID(cardID),
    m_bCardType(cardType)
{
}

void CQR9MessageSearchEventAdvanced::WritePayload(CQR9FrameWriter& writer) const
{
  writer.Byte(m_bFlags);
  writer.Byte(m_bRangeLow);
  writer.Byte(m_bRangeHigh);
  writer.U32LE(m_dwStartTime);
  // With flags 0x09 the name follows; with 0x01 the card number and its type do.
  if (m_bFlags & 0x08) {
    writer.CountedText(m_strName, QR9_MAX_NAME_LENGTH);
  } else {
    writer.CardID(m_llCardID);
    writer.Byte(m_bCardType);
  }
}
