#include "run/exit_status.h"

#include <gtest/gtest.h>

namespace {

// Of 4 to 8 the lowest wins whatever the order the failures came in; 1
// only when nothing else came.
TEST(ExitStatusTest, LowestOfTheKindsWinsAndGenericOnlyAlone) {
  struct Case {
    std::vector<FailureKind> kinds;
    int status;
  } cases[] = {
      {{}, ExitOk},
      {{FailureKind::kOther}, ExitSomeFailed},
      {{FailureKind::kNetwork}, ExitNetwork},
      {{FailureKind::kTlsVerify}, ExitTlsVerify},
      {{FailureKind::kRefused}, ExitRefused},
      {{FailureKind::kErrorStatus}, ExitErrorStatus},
      {{FailureKind::kErrorStatus, FailureKind::kRefused}, ExitRefused},
      {{FailureKind::kRefused, FailureKind::kErrorStatus}, ExitRefused},
      {{FailureKind::kOther, FailureKind::kErrorStatus}, ExitErrorStatus},
      {{FailureKind::kErrorStatus, FailureKind::kOther}, ExitErrorStatus},
      {{FailureKind::kErrorStatus, FailureKind::kNetwork,
        FailureKind::kTlsVerify},
       ExitNetwork},
      {{FailureKind::kTlsVerify, FailureKind::kOther, FailureKind::kRefused},
       ExitTlsVerify},
  };
  for (const Case& c : cases) {
    int status = ExitOk;
    for (FailureKind kind : c.kinds) {
      status = worseFailure(status, exitStatusOf(kind));
    }
    EXPECT_EQ(status, c.status) << c.kinds.size() << " kinds";
    EXPECT_TRUE(isFailureStatus(status));
  }
  // Statuses that are not of failures: a checkpoint that names one does
  // not fit.
  for (int status : {ExitUsage, ExitOutput, 7, 9, ExitInterrupted, -1}) {
    EXPECT_FALSE(isFailureStatus(status)) << status;
  }
}

}  // namespace
