/*
 * Builds the payload of a command that stores one record of a time scheme. WritePayload picks the
 * record layout from the day alone, so the constructor must suit the day: the one with minutes for
 * days 0 to 6, the one with text and code for kDescriptionDay.
 */
#include "QR9Message.h"

#include <algorithm>

CQR9MessageCreateTimeScheme::CQR9MessageCreateTimeScheme(BYTE schemeID, BYTE day, WORD start1, WORD end1, WORD start2,
                                                         WORD end2, WORD start3, WORD end3)
  : CQR9Message(QR9_FRAME_COMMAND, qcCreateTimeScheme, true), m_bSchemeID(schemeID),
    m_bDay(day), m_minutes{start1, end1, start2, end2, start3, end3}
{
}

CQR9MessageCreateTimeScheme::CQR9MessageCreateTimeScheme(BYTE schemeID, BYTE day, const char* description, DWORD code)
  : CQR9Message(QR9_FRAME_COMMAND, qcCreateTimeScheme, true), m_bSchemeID(schemeID), m_bDay(day),
    m_strDescription(description ? description : ""), m_dwCode(code)
{
}

void CQR9MessageCreateTimeScheme::WritePayload(CQR9FrameWriter& writer) const
{
  writer.Byte(0);
  writer.Byte(m_bSchemeID);
  writer.Byte(m_bDay);
  if (m_bDay == kDescriptionDay) {
    writer.U32LE(m_dwCode);
    // The reader's field holds 21 bytes: a longer description is cut to it.
    const std::size_t n = std::min(m_strDescription.size(), QR9_DESCRIPTION_FIELD);
    writer.Bytes(reinterpret_cast<const BYTE*>(m_strDescription.data()), n);
    // The zeros keep the field at its fixed width: 5 characters are followed by 16 zeros, 21 or
    // more by none.
    writer.Zeros(QR9_DESCRIPTION_FIELD - n);
  } else if (m_bDay <= 6) {
    // Six 16-bit values, each start before its end, make this record 3 + 12 = 15 bytes.
    for (WORD minutes : m_minutes)
      writer.U16LE(minutes);
  } else {
    writer.Refuse();  // no record layout for other days
  }
}
