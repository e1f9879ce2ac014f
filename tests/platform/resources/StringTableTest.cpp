/*
 * Feeds whole files, as byte strings, to ParseStringTable and checks its return value, the table
 * and the error list together. The cases run from well-formed input, through good and malformed
 * lines mixed, to input just past the size limits. A failed parse can still fill the table, so the
 * tests check its content in that case too.
 */
#include "StringTable.h"

#include <gtest/gtest.h>

using namespace quarn::platform;
using namespace std::string_literals;

namespace {

TEST(StringTable, ParsesTextsWithEscapesCommentsAndLineEndings)
{
  // A doubled backslash here is one backslash in the file, so \\n is an escape for the parser
  // while \n ends the line. The line of id 7 ends in an escaped carriage return, which stays in
  // the text, whereas the real \r before a line feed is dropped.
  const std::string file =
      "\xEF\xBB\xBF# English texts\r\n"
      "\n"
      "2413\tDoor open time\\nOpen time\r\n"
      "7\ttab\\there, back\\\\slash, cr\\r\n"
      "0\t\n"
      "65535\tcaf\xC3\xA9 \xF0\x9F\x94\x91 %s %ld\n"
      "12\tno final line feed";
  StringTable table;
  std::vector<StringTableError> errors;
  ASSERT_TRUE(ParseStringTable(file, table, errors));
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(table, (StringTable{{2413, u"Door open time\nOpen time"},
                                {7, u"tab\there, back\\slash, cr\r"},
                                {0, u""},
                                {65535, u"caf\u00e9 \U0001F511 %s %ld"},
                                {12, u"no final line feed"}}));
}

TEST(StringTable, EveryMalformedLineIsAnErrorOfThatLine)
{
  const std::string file =
      "1\tgood\n"
      "no tab here\n"                 // 2
      "\tno id\n"                     // 3
      "12a\tbad id\n"                 // 4
      "65536\ttoo big\n"              // 5
      "-1\tnegative\n"                // 6
      "1\tduplicate\n"                // 7
      "8\tunknown \\q escape\n"       // 8
      "9\tends in \\\n"               // 9
      "10\tbad \xC3\n"                // 10 truncated sequence
      "11\tover\xC0\xAFlong\n"        // 11 overlong '/'
      "13\tsurrogate \xED\xA0\x80\n"  // 12
      "14\tbell \x07\n"               // 13
      "15\tnul \x00 inside\n"         // 14
      "16\tstill good\n"s;
  StringTable table;
  std::vector<StringTableError> errors;
  EXPECT_FALSE(ParseStringTable(file, table, errors));
  std::vector<size_t> lines;
  for (const auto& e : errors) {
    lines.push_back(e.line);
    EXPECT_FALSE(e.reason.empty());
  }
  EXPECT_EQ(lines, (std::vector<size_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
  EXPECT_EQ(errors[5].reason, "id 1 given twice");
  EXPECT_EQ(errors[6].reason, "unknown escape \\q");
  // The good lines are kept, the first of a duplicate wins.
  EXPECT_EQ(table, (StringTable{{1, u"good"}, {16, u"still good"}}));
}

TEST(StringTable, RefusesHugeFileAndOverlongText)
{
  StringTable table;
  std::vector<StringTableError> errors;
  const std::string huge(kMaxStringTableBytes + 1, '#');
  EXPECT_FALSE(ParseStringTable(huge, table, errors));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].line, 0u);

  errors.clear();
  const std::string longLine = "5\t" + std::string(kMaxStringLength + 1, 'x') + "\n";
  EXPECT_FALSE(ParseStringTable(longLine, table, errors));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].reason, "text too long");
  EXPECT_TRUE(table.empty());
}

}  // namespace
