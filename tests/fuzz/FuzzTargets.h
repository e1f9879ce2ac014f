// Fuzz entries; each returns 0. libFuzzer builds call one of them from
// LLVMFuzzerTestOneInput, the corpus replay test calls them on every stored input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Ends the program, a finding, when an invariant of a target does not hold.
inline void FuzzCheck(bool condition)
{
  if (!condition)
    std::abort();
}

int FuzzAnswerFrame(const std::uint8_t* data, std::size_t size);
int FuzzCardID(const std::uint8_t* data, std::size_t size);
int FuzzFirmwareImage(const std::uint8_t* data, std::size_t size);
int FuzzUserCsv(const std::uint8_t* data, std::size_t size);
int FuzzXmlImport(const std::uint8_t* data, std::size_t size);
int FuzzStringTable(const std::uint8_t* data, std::size_t size);
int FuzzRegistrarScript(const std::uint8_t* data, std::size_t size);
int FuzzParameterTree(const std::uint8_t* data, std::size_t size);
int FuzzLocalServerRequest(const std::uint8_t* data, std::size_t size);
int FuzzRecordWalk(const std::uint8_t* data, std::size_t size);
