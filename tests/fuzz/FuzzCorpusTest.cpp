// Replays the stored fuzz corpus as an ordinary test: each stored input a case of its own,
// named after its target and file, failed with the input's path and the check's place when
// one of its target's checks does not hold.
#include "FuzzTargets.h"
#include "RecordWalkModel.h"

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using FuzzEntry = int (*)(const std::uint8_t*, std::size_t);

struct FuzzTarget {
  const char* name;  // its corpus folder
  FuzzEntry entry;
};

constexpr FuzzTarget kFuzzTargets[] = {
    {"answer_frame", FuzzAnswerFrame},
    {"card_id", FuzzCardID},
    {"firmware_image", FuzzFirmwareImage},
    {"user_csv", FuzzUserCsv},
    {"xml_import", FuzzXmlImport},
    {"string_table", FuzzStringTable},
    {"registrar_script", FuzzRegistrarScript},
    {"parameter_tree", FuzzParameterTree},
    {"local_server_request", FuzzLocalServerRequest},
    {"record_walk", FuzzRecordWalk},
    {"user_walk", FuzzUserWalk},
};

std::filesystem::path CorpusOf(const FuzzTarget& target)
{
  return std::filesystem::path(QUARN_FUZZ_CORPUS_DIR) / target.name;
}

// Runs one input through its target; a check that does not hold fails the test with the
// input's name and the check's place.
void RunInput(const std::function<int(const std::uint8_t*, std::size_t)>& entry, const std::vector<std::uint8_t>& bytes,
              const std::string& name)
{
  try {
    entry(bytes.data(), bytes.size());
  } catch (const FuzzFinding& finding) {
    FAIL() << name << ": " << finding.what();
  }
}

struct CorpusInput {
  FuzzTarget target;
  std::filesystem::path file;
};

std::vector<CorpusInput> CorpusInputs()
{
  std::vector<CorpusInput> inputs;
  for (const FuzzTarget& target : kFuzzTargets) {
    std::error_code error;
    for (const auto& file : std::filesystem::directory_iterator(CorpusOf(target), error))
      inputs.push_back({target, file.path()});
  }
  std::sort(inputs.begin(), inputs.end(), [](const CorpusInput& a, const CorpusInput& b) { return a.file < b.file; });
  return inputs;
}

void PrintTo(const CorpusInput& input, std::ostream* out)
{
  *out << input.file;
}

class FuzzCorpus : public testing::TestWithParam<CorpusInput> {};

TEST_P(FuzzCorpus, HoldsEveryCheck)
{
  const CorpusInput& input = GetParam();
  std::ifstream in(input.file, std::ios::binary);
  ASSERT_TRUE(in) << "cannot read " << input.file;
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  RunInput(input.target.entry, bytes, input.file.string());
}

// A case's name: its target and file, what a test name may hold.
std::string CorpusCaseName(const testing::TestParamInfo<CorpusInput>& info)
{
  std::string name = std::string(info.param.target.name) + "_" + info.param.file.filename().string();
  std::replace_if(
      name.begin(), name.end(), [](unsigned char c) { return !std::isalnum(c); }, '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Stored, FuzzCorpus, testing::ValuesIn(CorpusInputs()), CorpusCaseName);

TEST(FuzzCorpusReplay, EveryTargetHasAStoredCorpus)
{
  for (const FuzzTarget& target : kFuzzTargets) {
    std::error_code error;
    const auto files = std::filesystem::directory_iterator(CorpusOf(target), error);
    EXPECT_FALSE(error || files == std::filesystem::directory_iterator()) << "no corpus in " << CorpusOf(target);
  }
}

int FailsACheck(const std::uint8_t*, std::size_t size)
{
  FuzzCheck(size == 0);
  return 0;
}

void RunFailingInput()
{
  RunInput(FailsACheck, {1, 2}, "corpus/failing/input");
}

// The replay's oracle can fail: a check that does not hold fails the case, naming the input and
// the check's place.
TEST(FuzzCorpusReplay, AFailedCheckFailsTheCaseNamingTheInput)
{
  EXPECT_FATAL_FAILURE(RunFailingInput(), "corpus/failing/input: ");
  EXPECT_FATAL_FAILURE(RunFailingInput(), "FuzzCorpusTest.cpp:");
}

// The record walk's property beyond the stored corpus: logs and faults drawn at random (a fixed
// seed, so that a finding repeats), each read the list or a failure, each run under one of the
// reader's readings in turn.
void RandomLogsAndFaults()
{
  using namespace quarn::test::walk;
  const std::vector<Reading> readings = EventReadingsHeld();
  std::mt19937 random(50);
  for (int run = 0; run < 20000; ++run) {
    std::vector<std::uint8_t> input(2 + random() % 90);
    for (std::uint8_t& b : input)
      b = static_cast<std::uint8_t>(random());
    input[1] = static_cast<std::uint8_t>(random() % 80);
    // Faults come early, where the walk has records behind it and ahead.
    for (std::size_t i = 2u + input[1]; i < input.size(); i += 2)
      input[i] %= 24;
    const Reading& reading = readings[static_cast<std::size_t>(run) % readings.size()];
    RunInput([&](const std::uint8_t* data, std::size_t size) { return FuzzRecordWalkUnder(data, size, reading); },
             input, "random run " + std::to_string(run) + " (" + NameOf(reading) + ")");
    if (testing::Test::HasFatalFailure())
      return;
  }
}

// The same for the user lists: users, faults and changes drawn at random, and every other run a
// line that loses one request in every 50 to 57 of one kind, maybe with users added meanwhile
// (the read must finish within its bound).
void RandomUsersAndFaults()
{
  using namespace quarn::test::walk;
  const std::vector<Reading> readings = UserReadingsHeld();
  std::mt19937 random(56);
  for (int run = 0; run < 6000; ++run) {
    const std::size_t users = random() % 80;
    std::vector<std::uint8_t> input(3 + users + 2 * (random() % 4));
    for (std::uint8_t& b : input)
      b = static_cast<std::uint8_t>(random());
    input[2] = static_cast<std::uint8_t>(users);
    for (std::size_t i = 3 + users; i + 1 < input.size(); i += 2) {
      if (run % 2) {
        // A steady loss, or a user added early on; nothing deleted.
        input[i] %= 8;
        const std::uint8_t item = (input[i + 1] & 0x08) ? 0x08 : 0x10;
        input[i + 1] = static_cast<std::uint8_t>((input[i + 1] & 0x67) | item);
      } else {
        input[i] %= 24;  // faults and changes come early, where the walk has users behind it and ahead
      }
    }
    const Reading& reading = readings[static_cast<std::size_t>(run) % readings.size()];
    RunInput([&](const std::uint8_t* data, std::size_t size) { return FuzzUserWalkUnder(data, size, reading); }, input,
             "random run " + std::to_string(run) + " (" + NameOf(reading) + ")");
    if (testing::Test::HasFatalFailure())
      return;
  }
}

// Every stored input of the walks under every reading, as libFuzzer's entries run them once
// HoldToEveryReading is on.
void ReplayWalkCorporaUnderEveryReading()
{
  quarn::test::walk::HoldToEveryReading(true);
  std::vector<CorpusInput> inputs = CorpusInputs();
  // With the inputs the walk does not yet hold even under the default reading.
  for (const FuzzTarget& target : kFuzzTargets) {
    std::error_code error;
    for (const auto& file : std::filesystem::directory_iterator(CorpusOf(target).string() + "_open", error))
      inputs.push_back({target, file.path()});
  }
  for (const CorpusInput& input : inputs) {
    if (input.target.entry != FuzzRecordWalk && input.target.entry != FuzzUserWalk)
      continue;
    std::ifstream in(input.file, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    RunInput(input.target.entry, bytes, input.file.string());
  }
  quarn::test::walk::HoldToEveryReading(false);
}

// The walks under the reader as the simulator answers by default, and under every reading.
// Disabled: the walk is not yet exact or within its bound here (see docs/DESIGN.md, "What the
// walk does not yet hold"); --gtest_also_run_disabled_tests runs them.
TEST(FuzzRecordWalk, DISABLED_RandomLogsAndFaults)
{
  RandomLogsAndFaults();
}

TEST(FuzzUserWalk, DISABLED_RandomUsersAndFaults)
{
  RandomUsersAndFaults();
}

TEST(FuzzRecordWalk, DISABLED_RandomLogsAndFaultsUnderEveryReading)
{
  quarn::test::walk::HoldToEveryReading(true);
  RandomLogsAndFaults();
  quarn::test::walk::HoldToEveryReading(false);
}

TEST(FuzzUserWalk, DISABLED_RandomUsersAndFaultsUnderEveryReading)
{
  quarn::test::walk::HoldToEveryReading(true);
  RandomUsersAndFaults();
  quarn::test::walk::HoldToEveryReading(false);
}

TEST(FuzzCorpusReplay, DISABLED_WalkInputsUnderEveryReading)
{
  ReplayWalkCorporaUnderEveryReading();
}

}  // namespace
