// libFuzzer entry of one target; QUARN_FUZZ_ENTRY names its function.
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  return QUARN_FUZZ_ENTRY(data, size);
}
