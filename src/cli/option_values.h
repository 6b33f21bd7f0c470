#ifndef BOOKLIST_SRC_CLI_OPTION_VALUES_H_
#define BOOKLIST_SRC_CLI_OPTION_VALUES_H_

// How the command line reads the values of its options and operands, and
// words what is wrong with one.
//
//   readInteger("16", 1, 16);   // 16
//   readDuration("0.25");       // 250 ms
//   readDuration("1.5m");       // 90 s
//   invalidValue("--wait", "x", "seconds from 0 to 86400");

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/quote_text.h"    // singleQuoted(), for the messages of options
#include "base/seconds_text.h"  // secondsText(), for --help's defaults

// A whole number written in plain decimal digits, within [low, high].
std::optional<int64_t> readInteger(std::string_view text, int64_t low,
                                   int64_t high);

// True for plain decimal digits that stand for a number above `high`,
// however many there are.
bool tooLarge(std::string_view text, int64_t high);

// A duration as wget writes one: seconds as "2", "0.25" or ".5", or a
// number with a unit, "1.5s", "2m", "1h", "1d". Not negative, at most a
// day; rounded up to the millisecond so that a wait asked for is never
// shortened.
std::optional<std::chrono::milliseconds> readDuration(std::string_view text);

// "invalid value 'x' for --wait: <wanted>".
Error invalidValue(std::string_view option, std::string_view value,
                   std::string_view wanted);

#endif  // BOOKLIST_SRC_CLI_OPTION_VALUES_H_
