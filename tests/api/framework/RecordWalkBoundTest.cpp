// The record walk's own bound: a reader whose answers never let the walk get on is stopped by
// the walk with a failure, whatever the loss counters see.
#include "RecordWalk.h"

#include "platform/base/Types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>

namespace {

// A search of one record "a" on a line that loses the answer to every "find next", while each
// resume finds "a" again: every loss is followed by an answer that looks like progress, so the
// walk's count of losses in a row never grows. Past `m_silentAfter` requests the reader falls
// silent for good, so that a walk without a bound fails the test instead of hanging it.
class CLosingCursor final : public CRecordWalk::Cursor {
public:
  std::size_t sent = 0;

  void Send(ERequest request, const std::string*, Exchange& exchange) override
  {
    ++sent;
    if (sent > kSilentAfter || request == ERequest::Next) {
      exchange.hr = E_FAIL;
      exchange.lost = true;
      exchange.silent = sent > kSilentAfter;
      return;
    }
    exchange.hr = S_OK;
    exchange.reply[0] = 'a';
    exchange.length = 1;
  }
  HRESULT Identify(const BYTE* reply, LONG length, std::string& key) override
  {
    key.assign(reinterpret_cast<const char*>(reply), static_cast<std::size_t>(length));
    return S_OK;
  }
  HRESULT Take(const BYTE*, LONG) override { return S_OK; }
  bool FoundAgain(const std::string&, const std::string&) const override { return true; }

  static constexpr std::size_t kSilentAfter = 100000;
};

TEST(RecordWalkBoundTest, AReadThatWouldRunForEverIsStoppedByItsBound)
{
  CLosingCursor cursor;
  CRecordWalk walk(cursor);
  ASSERT_EQ(walk.Next(), S_OK);  // "a"
  const HRESULT hr = walk.Next();
  EXPECT_TRUE(FAILED(hr));
  EXPECT_TRUE(walk.OverAllowance()) << "stopped by the bound, not by the reader falling silent";
  EXPECT_LT(cursor.sent, std::size_t{200}) << "a few requests a fault, not the line's patience";
}

}  // namespace
