// Replays the stored fuzz corpus as an ordinary test.
#include "FuzzTargets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

namespace {

void Replay(const char* target, int (*entry)(const std::uint8_t*, std::size_t))
{
  const std::filesystem::path dir = std::filesystem::path(QUARN_FUZZ_CORPUS_DIR) / target;
  std::size_t inputs = 0;
  for (const auto& file : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(file.path(), std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    SCOPED_TRACE(file.path().string());
    EXPECT_EQ(entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
    ++inputs;
  }
  EXPECT_GT(inputs, 0u) << "no corpus in " << dir;
}

TEST(FuzzCorpus, AnswerFrames) { Replay("answer_frame", FuzzAnswerFrame); }
TEST(FuzzCorpus, CardIDs) { Replay("card_id", FuzzCardID); }
TEST(FuzzCorpus, FirmwareImages) { Replay("firmware_image", FuzzFirmwareImage); }
TEST(FuzzCorpus, UserCsvLists) { Replay("user_csv", FuzzUserCsv); }
TEST(FuzzCorpus, XmlImports) { Replay("xml_import", FuzzXmlImport); }
TEST(FuzzCorpus, StringTables) { Replay("string_table", FuzzStringTable); }
TEST(FuzzCorpus, RegistrarScripts) { Replay("registrar_script", FuzzRegistrarScript); }
TEST(FuzzCorpus, ParameterTrees) { Replay("parameter_tree", FuzzParameterTree); }
TEST(FuzzCorpus, LocalServerRequests) { Replay("local_server_request", FuzzLocalServerRequest); }
TEST(FuzzCorpus, RecordWalks) { Replay("record_walk", FuzzRecordWalk); }

// The record walk's property beyond the stored corpus: logs and faults drawn at random (a fixed
// seed, so that a finding repeats), each read the list or a failure.
TEST(FuzzRecordWalk, RandomLogsAndFaults)
{
  std::mt19937 random(50);
  for (int run = 0; run < 20000; ++run) {
    std::vector<std::uint8_t> input(2 + random() % 90);
    for (std::uint8_t& b : input)
      b = static_cast<std::uint8_t>(random());
    input[1] = static_cast<std::uint8_t>(random() % 80);
    // Faults come early, where the walk has records behind it and ahead.
    for (std::size_t i = 2u + input[1]; i < input.size(); i += 2)
      input[i] %= 24;
    ASSERT_EQ(FuzzRecordWalk(input.data(), input.size()), 0) << run;
  }
}

}  // namespace
