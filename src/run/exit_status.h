#ifndef BOOKLIST_SRC_RUN_EXIT_STATUS_H_
#define BOOKLIST_SRC_RUN_EXIT_STATUS_H_

// The statuses the command line exits with, numbered as wget numbers its
// own, so that a script tells a site that refused it from one that was
// not there:
//
//   int status = ExitOk;
//   status = worseFailure(status, exitStatusOf(FailureKind::kErrorStatus));
//   status = worseFailure(status, exitStatusOf(FailureKind::kNetwork));  // 4

#include "http/fetch_result.h"

constexpr int ExitOk = 0;             // every page and book harvested
constexpr int ExitSomeFailed = 1;     // some failed, of none of 4 to 8
constexpr int ExitUsage = 2;          // the arguments are wrong
constexpr int ExitOutput = 3;         // the output could not be made or written
constexpr int ExitNetwork = 4;        // a failure of the network or a proxy
constexpr int ExitTlsVerify = 5;      // a certificate failed its check
constexpr int ExitRefused = 6;        // the site answered 401 or 403
constexpr int ExitErrorStatus = 8;    // the site answered another error
constexpr int ExitInterrupted = 130;  // Ctrl-C; the records are whole
// SIGTERM and SIGHUP end a run with 128 and their number (run_signals.h).
// What was written stays, whatever failed.

// The status of a failure of `kind`: 1, or 4 to 8.
int exitStatusOf(FailureKind kind);

// The status of a run whose failures so far give `a`, and that meets a
// failure giving `b`; either is 0 for none. Of 4 to 8 the lowest wins, as
// in wget: a site that could not be reached says more than its answers
// did; 1 only when there is no other.
int worseFailure(int a, int b);

// Whether `status` is one that worseFailure gives: 0, 1, or 4 to 8.
bool isFailureStatus(int status);

#endif  // BOOKLIST_SRC_RUN_EXIT_STATUS_H_
