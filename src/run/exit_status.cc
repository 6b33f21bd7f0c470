/*
 * Turns kinds of failure into exit statuses and folds them two at a time, so a run needs to keep
 * only one status.
 */
#include "run/exit_status.h"

#include <algorithm>

int exitStatusOf(FailureKind kind) {
  switch (kind) {
    case FailureKind::kNetwork:
      return ExitNetwork;
    case FailureKind::kTlsVerify:
      return ExitTlsVerify;
    case FailureKind::kRefused:
      return ExitRefused;
    case FailureKind::kErrorStatus:
      return ExitErrorStatus;
    case FailureKind::kOther:
      break;
  }
  return ExitSomeFailed;
}

int worseFailure(int a, int b) {
  if (a == ExitOk || a == ExitSomeFailed) {
    return b == ExitOk ? a : b;
  }
  if (b == ExitOk || b == ExitSomeFailed) {
    return a;
  }
  // Neither is 0 or 1 here, so the smaller wins: 8 and 6 give 6 in either order.
  return std::min(a, b);
}

bool isFailureStatus(int status) {
  return status == ExitOk || status == ExitSomeFailed ||
         status == ExitNetwork || status == ExitTlsVerify ||
         status == ExitRefused || status == ExitErrorStatus;
}
