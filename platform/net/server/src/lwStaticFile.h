// What a request for a static file gets, from its conditional and range fields and the file's
// size and modification time: the whole file, 412 Precondition Failed, 304 Not Modified, one
// range (206), or 416. No file
// is touched here, so every rule is tested on plain values.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace lw::detail {

struct FileConditions {
  std::string ifNoneMatch{};  // the fields as received; empty when absent
  std::string ifModifiedSince{};
  std::string range{};
  std::string ifRange{};
  std::string ifMatch{};
  std::string ifUnmodifiedSince{};
};

struct FileAnswer {
  unsigned status = 200;  // 200, 206, 304, 412 or 416
  uint64_t offset = 0;    // of the bytes to send
  uint64_t length = 0;
  std::string etag;          // "\"<mtime hex>-<size hex>\""
  std::string lastModified;  // an HTTP date
  std::string contentRange;  // for 206 and 416
};

// The answer for a GET or HEAD of a file of `size` bytes last changed at `modified`.
FileAnswer AnswerForFile(const FileConditions& conditions, uint64_t size, std::time_t modified);

// "Fri, 18 Dec 2026 13:04:05 GMT", and back (the IMF-fixdate form only; absent otherwise).
std::string HttpDateOf(std::time_t when);
std::optional<std::time_t> ParseHttpDate(std::string_view text);

}  // namespace lw::detail
