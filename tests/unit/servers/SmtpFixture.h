// SmtpFixture - the ground every SMTP server test stands on: full logging in
// a fresh base directory, a fake clock, and empty mailbox and counter state,
// so one test's queue files and counts never reach the next.
#pragma once

#include "platform/Clock.h"
#include "store/Counters.h"
#include "store/Mailbox.h"
#include "unit/net/NetTestSupport.h"

namespace qelta::testing_support {

class SmtpFixture : public LoggingFixture {
 protected:
  void SetUp() override {
    LoggingFixture::SetUp();
    SetClockForTesting(&clock_);
    ResetMailboxCacheForTesting();
    ResetCountersForTesting();
  }
  void TearDown() override {
    SetClockForTesting(nullptr);
    LoggingFixture::TearDown();
  }

  FakeClock clock_{1700000000000, 5000};
};

}  // namespace qelta::testing_support
