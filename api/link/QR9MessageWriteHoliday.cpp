/*
 * Builds the payload of a command that writes a holiday: start, end and a description of variable
 * length.
 */
#include "QR9Message.h"

CQR9MessageWriteHoliday::CQR9MessageWriteHoliday(DWORD start, DWORD end, const char* description)
  : CQR9Message(QR9_FRAME_COMMAND, qcWriteHoliday, true), m_dwStart(start), m_dwEnd(end),
    m_strDescription(description ? description : "")
{
}

void CQR9MessageWriteHoliday::WritePayload(CQR9FrameWriter& writer) const
{
  // The reader takes the description's end from the frame's length byte.
  if (m_strDescription.size() > kMaxDescription) {
    // Refused before the first byte is written; the text is not shortened.
    writer.Refuse();
    return;
  }
  writer.U32LE(m_dwStart);
  writer.U32LE(m_dwEnd);
  writer.Bytes(reinterpret_cast<const BYTE*>(m_strDescription.data()), m_strDescription.size());
  // Zeros fill a short text up to kMinField; a longer one goes out at its own length.
  if (m_strDescription.size() < kMinField)
    writer.Zeros(kMinField - m_strDescription.size());
}
