// The message box stand-in answers only what a test scripted: a box nobody scripted, or one
// other than the box scripted, fails the test, as it would wait for a person in the program.
#include "FakeServices.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace {

using quarn::shell::MessageAnswer;
using quarn::shell::MessageButtons;
using quarn::shell::MessageIcon;
using quarn::test::FakeMessageBox;

MessageAnswer Ask(FakeMessageBox& box, UINT textId)
{
  return box.Show(nullptr, textId, QStringLiteral("text %1").arg(textId), MessageIcon::Question, MessageButtons::YesNo,
                  QString());
}

TEST(FakeMessageBox, AnswersTheScriptInOrderAndFailsABoxNobodyScripted)
{
  FakeMessageBox box;
  box.answers = {MessageAnswer::Yes, {MessageAnswer::No, 4025}};
  EXPECT_EQ(Ask(box, 4002), MessageAnswer::Yes);  // any box
  EXPECT_EQ(Ask(box, 4025), MessageAnswer::No);   // the box named
  MessageAnswer unscripted = MessageAnswer::Yes;
  EXPECT_NONFATAL_FAILURE(unscripted = Ask(box, 4014), "unscripted message box 4014");
  EXPECT_EQ(unscripted, MessageAnswer::Cancel);  // as a box closed without a button

  box.ExpectOk({4005});
  MessageAnswer other = MessageAnswer::Yes;
  EXPECT_NONFATAL_FAILURE(other = Ask(box, 4018), "message box 4018 asked where 4005 was scripted");
  EXPECT_EQ(other, MessageAnswer::Cancel);
  EXPECT_EQ(box.TextIds(), (std::vector<UINT>{4002, 4025, 4014, 4018}));
}

TEST(FakeMessageBox, ABoxThatCannotBeShownGivesCancelAndKeepsTheScript)
{
  FakeMessageBox box;
  box.answers = {MessageAnswer::Yes};
  box.fail = true;
  EXPECT_EQ(Ask(box, 4002), MessageAnswer::Cancel);
  box.fail = false;
  EXPECT_EQ(Ask(box, 4002), MessageAnswer::Yes);
}

}  // namespace
