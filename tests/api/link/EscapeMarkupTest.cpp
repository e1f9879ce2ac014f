/*
 * Runs tables of input and expected text through the string and the character-buffer forms of
 * EscapeMarkup. The second test gives the buffer form an explicit capacity, and a result that is
 * too long must end before the first reference or surrogate pair that does not fit whole.
 */
#include "link/EscapeMarkup.h"

#include <gtest/gtest.h>

namespace {

TEST(EscapeMarkup, EscapesMarkupAndQuoteCharacters)
{
  struct Case {
    std::u16string in;
    std::u16string out;
  } cases[] = {
      {u"a<b>c", u"a&lt;b&gt;c"},
      {u"abc", u"abc"},
      {u"", u""},
      {u"Tom & Jerry", u"Tom &amp; Jerry"},
      {u"&lt;", u"&amp;lt;"},  // an existing reference is text, not markup
      {u"say \"hi\"", u"say &quot;hi&quot;"},
      {u"it's", u"it&#39;s"},
      {u"<script>alert('x')</script>", u"&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
      {u"caf\u00e9 \U0001F511", u"caf\u00e9 \U0001F511"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeMarkup(c.in), c.out);
    char16_t buffer[261] = {};
    std::char_traits<char16_t>::copy(buffer, c.in.c_str(), c.in.size() + 1);
    EXPECT_EQ(std::u16string(EscapeMarkup(buffer)), c.out);
  }
}

TEST(EscapeMarkup, InPlaceCutNeverSplitsAReference)
{
  struct Case {
    std::u16string in;
    size_t buffer;
    std::u16string out;
  } cases[] = {
      {u"<<<<", 10, u"&lt;&lt;"},  // a third &lt; would need 12 characters
      {u"ab<", 6, u"ab"},          // "ab&lt;" needs 7
      {u"ab<", 7, u"ab&lt;"},
      {u"&\U0001F511", 7, u"&amp;"},  // the pair needs 8 with the terminator
      {u"&\U0001F511", 8, u"&amp;\U0001F511"},
  };
  for (const auto& c : cases) {
    // The storage holds exactly the capacity passed to the call, counted in char16_t units with
    // the terminator. The input with its terminator must fit too: "<<<<" takes 5 of 10 units
    // before escaping.
    std::u16string storage(c.buffer, u'\0');
    std::char_traits<char16_t>::copy(storage.data(), c.in.c_str(), c.in.size() + 1);
    EXPECT_EQ(std::u16string(EscapeMarkup(storage.data(), c.buffer)), c.out);
  }
}

}  // namespace
