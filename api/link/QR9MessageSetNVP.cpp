#include "QR9Message.h"

CQR9MessageSetNVP::CQR9MessageSetNVP(BYTE parameter, LONG type, DWORD size, DWORD value, const char16_t* stringValue)
  : CQR9Message(QR9_FRAME_COMMAND, qcSetNVP, true), m_bParameter(parameter), m_lType(type), m_dwSize(size),
    m_dwValue(value), m_strValue(stringValue ? stringValue : u"")
{
}

void CQR9MessageSetNVP::WritePayload(CQR9FrameWriter& writer) const
{
  // The length byte counts the code, the parameter number and the value: at most 253 value bytes.
  if (m_dwSize > 253) {
    writer.Refuse();
    return;
  }
  writer.Byte(m_bParameter);
  for (DWORD i = 0; i < m_dwSize; ++i) {
    if (m_lType == QR9_NVP_STRING)
      writer.Byte(i < m_strValue.size() ? static_cast<BYTE>(m_strValue[i]) : 0);
    else
      writer.Byte(i < 4 ? static_cast<BYTE>(m_dwValue >> (8 * i)) : 0);
  }
}
