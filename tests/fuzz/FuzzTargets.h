// Fuzz entries; each returns 0. libFuzzer builds call one of them from
// LLVMFuzzerTestOneInput, the corpus replay test calls them on every stored input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

// A finding: an invariant of a target that did not hold; what() names the check's file and line.
class FuzzFinding : public std::logic_error {
public:
  FuzzFinding(const char* file, int line)
    : std::logic_error(std::string(file) + ":" + std::to_string(line) + ": fuzz check failed")
  {
  }
  explicit FuzzFinding(const std::string& what) : std::logic_error(what) {}
};

// Throws FuzzFinding, naming the caller's file and line, when an invariant of a target does not
// hold. The corpus replay catches it and names the input; in a libFuzzer program nothing does,
// and the program ends there (libFuzzer's finding, with the check's place in its message).
inline void FuzzCheck(bool condition, const char* file = __builtin_FILE(), int line = __builtin_LINE())
{
  if (!condition)
    throw FuzzFinding(file, line);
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
int FuzzUserWalk(const std::uint8_t* data, std::size_t size);
