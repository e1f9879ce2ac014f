// Fuzz entry: card identities as texts from outside (card numbers, facility codes, card IDs).
// A composed ID must split back into the same numbers, and nothing may be masked away.
#include "FuzzTargets.h"

#include "CardIDCodec.h"

#include <cstdlib>
#include <string>

int FuzzCardID(const std::uint8_t* data, std::size_t size)
{
  if (size < 1)
    return 0;
  const LONG cardType = static_cast<LONG>(data[0] % 18) - 1;
  // The rest: two texts split at the first 0xFF byte, each byte one UTF-16 character.
  std::u16string facility, number;
  std::size_t i = 1;
  for (; i < size && data[i] != 0xFF; ++i)
    facility.push_back(static_cast<char16_t>(data[i]));
  for (++i; i < size; ++i)
    number.push_back(static_cast<char16_t>(data[i]));

  LONGLONG id = -1;
  const HRESULT hr = ComposeCardID64(cardType, facility.c_str(), number.c_str(), &id);
  if (FAILED(hr)) {
    FuzzCheck(id == -1);
  } else {
    FuzzCheck(id >= 0 && id < (1LL << 40));
    std::u16string splitFacility, splitNumber;
    FuzzCheck(SUCCEEDED(quarn::link::SplitCardID(cardType, id, splitFacility, splitNumber)));
    LONGLONG again = -1;
    FuzzCheck(SUCCEEDED(ComposeCardID64(cardType, splitFacility.c_str(), splitNumber.c_str(), &again)));
    FuzzCheck(again == id);
  }
  std::u16string f, n;
  quarn::link::SplitCardID(cardType, quarn::link::ReadCardText(number.c_str()), f, n);
  return 0;
}
