// The English language module as built: every text the API loads by id is there, and
// every template takes exactly the arguments its users pass.
#include "ResourceModule.h"

#include "platform/base/Format.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace quarn::platform;

namespace {

class EnglishModule : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    std::string error;
    s_module = ResourceModule::Open(QUARN_LANG_0409_DIR, &error).release();
    ASSERT_NE(s_module, nullptr) << error;
  }
  static void TearDownTestSuite() { delete s_module; }
  static std::u16string Text(UINT id)
  {
    const std::u16string* text = s_module ? s_module->FindString(id) : nullptr;
    return text ? *text : std::u16string();
  }
  static inline ResourceModule* s_module = nullptr;
};

enum class Args { None, String, TwoStrings, Number };

// Event texts by event ID, with the arguments the event description fills in: the card
// holder for user events, a parameter number or a level, group, scheme, test or error
// number, the clock as text.
const std::map<UINT, Args> kEventTemplates = {
    {0, Args::String},  {1, Args::String},   {2, Args::String},  {3, Args::String},  {4, Args::String},
    {5, Args::String},  {6, Args::String},   {7, Args::None},    {8, Args::None},    {9, Args::None},
    {10, Args::String}, {11, Args::None},    {12, Args::None},   {13, Args::String}, {14, Args::String},
    {15, Args::String}, {16, Args::String},  {17, Args::String}, {18, Args::String}, {19, Args::String},
    {20, Args::String}, {21, Args::String},  {22, Args::String}, {64, Args::Number}, {65, Args::TwoStrings},
    {66, Args::String}, {67, Args::String},  {68, Args::String}, {69, Args::String}, {70, Args::String},
    {71, Args::String}, {72, Args::String},  {73, Args::None},   {74, Args::None},   {75, Args::None},
    {76, Args::Number}, {77, Args::Number},  {78, Args::Number}, {79, Args::Number}, {80, Args::Number},
    {81, Args::Number}, {128, Args::None},   {129, Args::None},  {130, Args::None},  {144, Args::Number},
    {160, Args::None},  {161, Args::Number}, {162, Args::None},  {163, Args::None},
};

HRESULT Fill(std::u16string& out, const std::u16string& format, Args args)
{
  switch (args) {
  case Args::None:
    return FormatW(out, format);
  case Args::String:
    return FormatW(out, format, u"X");
  case Args::TwoStrings:
    return FormatW(out, format, u"X", u"Y");
  case Args::Number:
    return FormatW(out, format, LONG(7));
  }
  return E_FAIL;
}

TEST_F(EnglishModule, EventTemplatesTakeTheArgumentsOfTheirEvents)
{
  std::map<UINT, Args> templates;
  for (const auto& [id, args] : kEventTemplates)
    templates[1000 + id] = args;
  templates[1256] = Args::String;  // parameter changed, without a value
  templates[1257] = Args::Number;  // unknown event, by ID
  templates[1258] = Args::String;  // access denied to a card without a name
  for (const auto& [id, args] : templates) {
    SCOPED_TRACE(id);
    const std::u16string text = Text(id);
    ASSERT_FALSE(text.empty());
    std::u16string out;
    EXPECT_EQ(Fill(out, text, args), S_OK);
  }
  // No other event has a text: the fallback names it.
  for (UINT id = 0; id < 256; ++id) {
    if (!kEventTemplates.count(id)) {
      EXPECT_TRUE(Text(1000 + id).empty()) << id;
    }
  }
}

TEST_F(EnglishModule, ParameterTextsHaveALongAndAShortLine)
{
  for (UINT n = 0; n < 60; ++n) {
    SCOPED_TRACE(n);
    const std::u16string text = Text(2400 + n);
    const size_t lf = text.find(u'\n');
    ASSERT_NE(lf, std::u16string::npos);
    EXPECT_GT(lf, 0u);
    EXPECT_LT(lf + 1, text.size());
    EXPECT_EQ(text.find(u'\n', lf + 1), std::u16string::npos);
  }
  EXPECT_EQ(Text(2413), u"Door open time, in seconds\nDoor open time");
}

TEST_F(EnglishModule, HoldsEveryPlainTextTheApiLoads)
{
  std::set<UINT> ids = {// card types and user levels
                        3000, 3001, 3002, 3003, 3004, 3005, 3008, 3009,
                        // reader levels, yes/no, export column headings, archive heading
                        7006, 7014, 7016, 7017, 7010, 7030, 7032, 7033, 7034, 7035, 7038, 7042, 7050, 7051, 12002,
                        // parameter categories and named values of the parameter tree
                        2657, 2658, 2659, 2660, 2661, 2662, 2663, 2664, 2904, 2905, 2906, 2907, 2908, 2911, 2912, 2913,
                        2917, 2918, 2919, 2920, 2921, 2922, 2924, 2925, 2926, 2937, 2938, 2939, 2940, 2941, 2942, 2943,
                        2944, 2945, 2946, 2947, 2948, 2949, 2952, 2954, 2955, 2956, 2989, 2990, 2991, 2992, 2993, 2994,
                        2995};
  for (UINT level = 0; level < 16; ++level)
    ids.insert(5000 + level);
  // Operational modes 1 to 15 follow the named value of mode 1 (2969 - 1 + mode).
  for (UINT mode = 1; mode <= 15; ++mode)
    ids.insert(2968 + mode);
  for (UINT id : ids) {
    SCOPED_TRACE(id);
    const std::u16string text = Text(id);
    EXPECT_FALSE(text.empty());
    // Loaded as they are, never used as a format.
    EXPECT_EQ(text.find(u'%'), std::u16string::npos);
    EXPECT_EQ(text.find(u'\n'), std::u16string::npos);
  }
  EXPECT_EQ(Text(5006).size() < 30, true);  // event descriptions take at most 29 characters
}

}  // namespace
