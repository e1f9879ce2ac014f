/*
 * Builds the payload of a command that creates a user group: single-byte settings, a 32-bit code
 * and a description in a fixed-width field.
 */
#include "QR9Message.h"

#include <algorithm>

CQR9MessageCreateUserGroup::CQR9MessageCreateUserGroup(BYTE groupID, BYTE flags, BYTE timeSchemeID, DWORD code,
                                                       const char* description)
  : CQR9Message(QR9_FRAME_COMMAND, qcCreateUserGroup, true), m_bGroupID(groupID), m_bFlags(flags),
    m_bTimeSchemeID(timeSchemeID), m_dwCode(code), m_strDescription(description ? description : "")
{
}

void CQR9MessageCreateUserGroup::WritePayload(CQR9FrameWriter& writer) const
{
  writer.Byte(0);
  writer.Byte(m_bGroupID);
  writer.Byte(m_bFlags);
  writer.Byte(m_bTimeSchemeID);
  writer.U32LE(m_dwCode);
  // The reader's field holds 21 bytes: a longer description is cut to it.
  const std::size_t n = std::min(m_strDescription.size(), QR9_DESCRIPTION_FIELD);
  writer.Bytes(reinterpret_cast<const BYTE*>(m_strDescription.data()), n);
  // A 4-character description gets 17 zeros, so the payload is 4 + 4 + 21 = 29 bytes whatever the
  // text's length.
  writer.Zeros(QR9_DESCRIPTION_FIELD - n);
}
