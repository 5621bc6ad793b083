// Failures as values: a Russian text, the cause it wraps, and the system error number if any.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace base {

// System error numbers the portable code tells apart. Windows numbers; the Linux backends
// translate their own failures into these where a caller must recognise them.
inline constexpr int kErrFileNotFound = 2;            // ERROR_FILE_NOT_FOUND / ENOENT
inline constexpr int kErrAccessDenied = 5;            // ERROR_ACCESS_DENIED
inline constexpr int kErrTimeout = 1460;              // ERROR_TIMEOUT
inline constexpr int kErrServiceDoesNotExist = 1060;  // ERROR_SERVICE_DOES_NOT_EXIST

class Error {
 public:
  Error() = default;
  explicit Error(std::string text, int code = 0) : text_(std::move(text)), code_(code) {}

  const std::string& text() const { return text_; }
  // The first system error number along the chain of causes, 0 when none has one.
  int code() const;
  const Error* cause() const { return cause_.get(); }

  friend Error wrap(std::string_view prefix, Error cause);

 private:
  std::string text_;
  int code_ = 0;
  std::shared_ptr<const Error> cause_;
};

// "prefix: " + the cause's text; the cause stays reachable through cause().
Error wrap(std::string_view prefix, Error cause);

// The system's own message for a system error number (errno on Linux, GetLastError on Windows).
Error systemError(int code);
// The last system error of the calling thread.
Error lastSystemError();

// A value or the failure that kept it from being made. Dropping one unread is a compile error:
// a failure nobody looks at is how a broken tunnel gets reported as connected.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(std::expected<T, Error> e) : std::expected<T, Error>(std::move(e)) {}
};
using Status = Result<void>;

inline std::unexpected<Error> fail(std::string text, int code = 0) {
  return std::unexpected(Error(std::move(text), code));
}
inline std::unexpected<Error> fail(Error e) {
  return std::unexpected(std::move(e));
}

}  // namespace base
