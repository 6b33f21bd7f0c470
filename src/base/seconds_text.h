#ifndef BOOKLIST_SRC_BASE_SECONDS_TEXT_H_
#define BOOKLIST_SRC_BASE_SECONDS_TEXT_H_

// A duration as a person reads it in seconds, to the millisecond and
// without trailing zeros: --help's defaults, and the waits a run reports.
//
//   secondsText(std::chrono::milliseconds(250));   // "0.25"
//   secondsText(std::chrono::milliseconds(2000));  // "2"

#include <chrono>
#include <string>

// `d` (not negative) in seconds.
std::string secondsText(std::chrono::milliseconds d);

#endif  // BOOKLIST_SRC_BASE_SECONDS_TEXT_H_
