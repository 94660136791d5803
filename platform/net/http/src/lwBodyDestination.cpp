/*
 * Routes the body of a response to memory, a sink, a file or nowhere. Prepare notes the length of
 * a file to be resumed, and OnHead later checks the answer's status and Content-Range against it
 * to choose the mode that OnBody, Finish and Abandon follow. OnHead has to come before each body,
 * since it clears what the previous response left behind. A callback that returns false ends the
 * exchange with a failure.
 */
#include "lwBodyDestination.h"

#include <sys/stat.h>

#include <boost/beast/core/string.hpp>
#include <charconv>
#include <exception>

namespace lw::detail {

namespace {

// Either first and last are both set or neither is, and without them length is set.
struct ContentRange {
  std::optional<uint64_t> first, last;  // absent for "bytes */length"
  std::optional<uint64_t> length;       // absent for "bytes a-b/*"
};

// The whole text must be decimal digits: "12x" stops short of the end, a sign or space stops at
// once, and a value over 64 bits gives an error code, so all come out absent.
std::optional<uint64_t> Number(std::string_view text) {
  uint64_t value = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// RFC 9110 14.4: "bytes 0-499/1234", "bytes */1234", "bytes 0-499/*".
std::optional<ContentRange> ParseContentRange(std::string_view text) {
  if (!text.starts_with("bytes ")) return std::nullopt;
  text.remove_prefix(6);
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  ContentRange range;
  const std::string_view span = text.substr(0, slash);
  const std::string_view length = text.substr(slash + 1);
  if (length != "*" && !(range.length = Number(length))) return std::nullopt;
  if (span == "*") return range.length ? std::optional(range) : std::nullopt;
  const auto dash = span.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  range.first = Number(span.substr(0, dash));
  range.last = Number(span.substr(dash + 1));
  if (!range.first || !range.last || *range.last < *range.first) return std::nullopt;
  return range;
}

// Failures where the connection broke off mid-body; a Cancelled from Stopped is not among them, so
// Abandon does not keep a partial file for it.
bool IsCut(const lwFailure& failure) {
  return failure.error == lwNetError::ClosedEarly || failure.error == lwNetError::ReadTimeout ||
         failure.error == lwNetError::ReadFailed;
}

lwFailure Stopped(const std::string& why) { return lwFail(lwNetError::Cancelled, why); }

}  // namespace

lwBodyDestination::lwBodyDestination(Plan plan) : plan_(std::move(plan)) {}

void lwBodyDestination::Prepare(std::string& range, std::string& ifRange) {
  range.clear();
  ifRange.clear();
  if (plan_.file.empty() || !plan_.resume) return;
  struct stat existing {};
  // With no bytes to go on from, existing_ stays 0 and both fields stay empty, so the whole body
  // is requested.
  if (stat(plan_.file.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode) || existing.st_size == 0) return;
  existing_ = static_cast<uint64_t>(existing.st_size);
  range = "bytes=" + std::to_string(existing_) + "-";
  ifRange = lwFileSink::ValidatorOf(plan_.file);
}

lwFailure lwBodyDestination::OpenFile(const lwHTTPResponse& head) {
  const int status = head.StatusCode;
  if (status == 206) {
    const auto range = ParseContentRange(head.Header("Content-Range").value_or(""));
    // Nothing was asked for in part, so storing this would pass off a fragment as the whole file.
    if (!plan_.resume || existing_ == 0)
      return lwFail(lwNetError::MalformedResponse, "206 (a part) to a request for the whole body");
    // The part must begin exactly where the file ends: with 400 bytes on disk "bytes 400-999/1000"
    // passes, while "bytes 0-999/1000" would repeat the first 400.
    if (!range || !range->first || *range->first != existing_)
      return lwFail(lwNetError::MalformedResponse,
                    "206 with the range \"" + head.Header("Content-Range").value_or("") +
                        "\" where bytes " + std::to_string(existing_) + "- were asked for");
    if (auto failure = file_.OpenAppend(plan_.file)) return failure;
    // Prepare measured the file before the request went out; if its length differs by now, the
    // part would land at the wrong offset.
    if (file_.StartLength() != existing_) {
      file_.KeepPartial();
      return lwFail(lwNetError::LocalFile, plan_.file + " changed while it was resumed");
    }
    resumedFrom_ = existing_;
  } else if (plan_.resume && existing_ == 0) {
    // Written in place, so that a cut download leaves its bytes for the next resume.
    if (auto failure = file_.OpenAppend(plan_.file)) return failure;
    resumedFrom_ = 0;
  } else {
    // From the start (a 200 to a resume starts again): the old file stays until this is whole.
    if (auto failure = file_.Open(plan_.file)) return failure;
    resumedFrom_ = 0;
  }
  file_.SetValidator(validator_);
  return {};
}

lwFailure lwBodyDestination::OnHead(const lwHTTPResponse& head, bool passing) {
  // One exchange can bring several heads (a redirect, a 401, then the answer), so nothing from an
  // earlier one may leak into this body.
  memory_.clear();
  alreadyWhole_ = false;
  file_.Abandon();
  progress_.received = 0;  // what was sent stays
  progress_.receiveTotal.reset();
  const int status = head.StatusCode;
  const auto etag = head.Header("ETag");
  // If-Range needs a strong validator, so a weak ETag (W/"...") is passed over for Last-Modified.
  validator_ = etag && !etag->starts_with("W/") ? *etag : head.LastModified().value_or("");
  if (passing) {
    mode_ = Mode::Drop;
    return {};
  }
  // Asked before a mode is chosen or a file opened, so a refusal here leaves the disk untouched.
  if (plan_.onHead) {
    try {
      if (!plan_.onHead(head)) return Stopped("the head callback stopped the transfer");
    } catch (const std::exception& e) {
      return Stopped(std::string("the head callback failed: ") + e.what());
    }
  }
  // The sink is tested before the status, so it also receives the bodies of error responses.
  if (plan_.sink) {
    mode_ = Mode::Sink;
  } else if (plan_.file.empty()) {
    mode_ = Mode::Memory;
  } else if (status == 416 && existing_ > 0) {
    const auto range = ParseContentRange(head.Header("Content-Range").value_or(""));
    alreadyWhole_ = range && !range->first && range->length == existing_;
    mode_ = alreadyWhole_ ? Mode::Drop : Mode::Memory;
  } else if (status >= 200 && status < 300) {
    mode_ = Mode::File;
    if (auto failure = OpenFile(head)) return failure;
  } else {
    mode_ = Mode::Memory;  // not the resource: the file stays as it is
  }
  const auto codings = head.Header("Content-Encoding");
  // Content-Length covers only this part: 600 more bytes after 400 on disk make a total of 1000,
  // with received starting at 400. For a coded body no total is given.
  if (const auto length = head.ContentLength(); length && !codings)
    progress_.receiveTotal = static_cast<uint64_t>(*length) + resumedFrom_;
  progress_.received = resumedFrom_;
  return Tell();
}

lwFailure lwBodyDestination::OnBody(std::string_view bytes) {
  switch (mode_) {
    case Mode::Drop:
      return {};
    case Mode::Memory:
      // Checked before appending, so memory_ never passes the limit: with a limit of 10 and 8
      // held, 2 more bytes fit and 3 fail.
      if (memory_.size() + bytes.size() > plan_.memoryLimit)
        return lwFail(lwNetError::BodyTooLarge,
                      "over the limit of " + std::to_string(plan_.memoryLimit) + " bytes");
      memory_.append(bytes);
      break;
    case Mode::Sink:
      try {
        if (!plan_.sink(bytes)) return Stopped("the sink stopped the transfer");
      } catch (const std::exception& e) {
        return Stopped(std::string("the sink failed: ") + e.what());
      } catch (...) {
        return Stopped("the sink failed");
      }
      break;
    case Mode::File:
      if (auto failure = file_.Write(bytes)) return failure;
      break;
  }
  // Counted only once the bytes are delivered; dropped bodies returned earlier and never reach the
  // progress callback.
  progress_.received += bytes.size();
  return Tell();
}

lwFailure lwBodyDestination::OnSent(uint64_t sent, std::optional<uint64_t> total) {
  progress_.sent = sent;
  progress_.sendTotal = total;
  return Tell();
}

// Reports both directions from the one progress_, so upload figures stay visible while the body
// comes in.
lwFailure lwBodyDestination::Tell() {
  if (!plan_.progress) return {};
  try {
    if (!plan_.progress(progress_)) return Stopped("the progress callback stopped the transfer");
  } catch (const std::exception& e) {
    return Stopped(std::string("the progress callback failed: ") + e.what());
  } catch (...) {
    return Stopped("the progress callback failed");
  }
  return {};
}

lwFailure lwBodyDestination::Finish(lwHTTPResponse& response) {
  if (mode_ == Mode::Memory) response.Content = std::move(memory_);
  // Only File mode has something to put in place; after a 416 or an error response the existing
  // file must not be touched.
  if (mode_ != Mode::File) return {};
  return file_.Commit();
}

void lwBodyDestination::Abandon(const lwFailure& failure) {
  // A file begun by this download keeps what came before a cut, for the next resume; a file
  // that had bytes before is cut back to them, whatever the failure (a server that lies about
  // a length looks like a cut too).
  if (IsCut(failure) && mode_ == Mode::File && existing_ == 0 && plan_.resume)
    file_.KeepPartial();
  else
    file_.Abandon();
  memory_.clear();
}

}  // namespace lw::detail
