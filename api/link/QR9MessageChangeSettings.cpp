/*
 * Builds the short frame that changes a reader's line settings, using the same two lookups to
 * check the settings beforehand and to encode them.
 */
#include "QR9Message.h"

CQR9MessageChangeSettings::CQR9MessageChangeSettings(LONG baudRate, BYTE dataBits, BYTE parity, BYTE stopBits,
                                                     DWORD timeValue)
  : CQR9Message(QR9_FRAME_SETTINGS, QR9_SHORT_FRAME, true), m_lBaudRate(baudRate), m_bDataBits(dataBits),
    m_bParity(parity), m_bStopBits(stopBits), m_dwTimeValue(timeValue)
{
}

HRESULT CQR9MessageChangeSettings::IsValid() const
{
  HRESULT hr = QR9BaudCode(m_lBaudRate, nullptr);
  if (SUCCEEDED(hr))
    hr = QR9CharacterFrameCode(m_bDataBits, m_bParity, m_bStopBits, nullptr);
  return hr;
}

void CQR9MessageChangeSettings::WritePayload(CQR9FrameWriter& writer) const
{
  BYTE baud = 0, frame = 0;
  // Both codes are resolved before anything is appended, so a refused setting adds no payload
  // bytes.
  if (FAILED(QR9BaudCode(m_lBaudRate, &baud)) ||
      FAILED(QR9CharacterFrameCode(m_bDataBits, m_bParity, m_bStopBits, &frame))) {
    writer.Refuse();
    return;
  }
  writer.Byte(baud);
  writer.Byte(frame);
  // Integer division drops the remainder: 1002 becomes 250, sent as FA 00.
  writer.U16LE(static_cast<WORD>(m_dwTimeValue / 4));
}
