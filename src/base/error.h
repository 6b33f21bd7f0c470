#ifndef BOOKLIST_SRC_BASE_ERROR_H_
#define BOOKLIST_SRC_BASE_ERROR_H_

// The error value that travels beside a result: empty for success, else one
// line of text. End of input is a value of its own and not a failure.
//
//   auto [target, err] = parseUrl(url);
//   if (!err.ok()) { ... err.text() ... }

#include <string>
#include <string_view>
#include <utility>

class [[nodiscard]] Error {
 public:
  // Success.
  Error() = default;
  explicit Error(std::string text)
      : kind_(Kind::kFailure), text_(std::move(text)) {}

  // End of input: reported by readers when the data is complete.
  static Error eof() {
    Error e;
    e.kind_ = Kind::kEof;
    e.text_ = "EOF";
    return e;
  }

  // True for success only; end of input is not ok().
  bool ok() const { return kind_ == Kind::kOk; }
  bool isEof() const { return kind_ == Kind::kEof; }
  // True for a real failure (neither success nor end of input).
  bool failed() const { return kind_ == Kind::kFailure; }
  // The message; empty for success.
  const std::string& text() const { return text_; }

 private:
  enum class Kind { kOk, kEof, kFailure };
  Kind kind_ = Kind::kOk;
  std::string text_;
};

// "<op> <name>: <reason>" for a failed system call on a file, with the
// system's description of `errnum` starting in lower case, as in
// "open BookList.txt: is a directory".
Error fileError(std::string_view op, std::string_view name, int errnum);

#endif  // BOOKLIST_SRC_BASE_ERROR_H_
