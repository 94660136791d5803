// A body written to a file so that a failed or short transfer never replaces a good file: the
// bytes go to a new file beside the target (same folder, so the rename stays on one file
// system), which is renamed over the target only by Commit. A sink that appends to the target
// itself (to resume a cut download) truncates it back to its first length unless told to keep
// what was written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lwErrorState.h"

namespace lw::detail {

class lwFileSink {
 public:
  lwFileSink() = default;
  ~lwFileSink();  // abandons what is not committed
  lwFileSink(const lwFileSink&) = delete;
  lwFileSink& operator=(const lwFileSink&) = delete;

  // A new file beside the target (".NAME.part-XXXXXX"); LocalFile when it cannot be made.
  lwFailure Open(const std::string& target);
  // The target itself, to append to; its length now is where the new bytes start. A target
  // that does not exist starts empty (and is removed again if nothing is committed).
  lwFailure OpenAppend(const std::string& target);
  // LocalFile on a write error (a full disk: "No space left on device").
  lwFailure Write(std::string_view data);
  // Puts the file in place: closes it (a late write error fails here) and renames it over
  // the target; for an appending sink, closes it.
  lwFailure Commit();
  // Throws away what was written: the new file is removed, the appended target cut back.
  void Abandon();
  // For an appending sink: closes the target with what was written kept (a cut download that
  // a later one resumes).
  void KeepPartial();

  // The response's validator (a strong ETag, else Last-Modified), kept with the file (an
  // extended attribute) for the If-Range of a later resume. Where the file system keeps no
  // attributes, none is kept, and a resume sends Range alone.
  void SetValidator(const std::string& validator);
  static std::string ValidatorOf(const std::string& path);

  bool IsOpen() const { return fd_ >= 0; }
  uint64_t StartLength() const { return start_; }  // the appended target's first length
  uint64_t Written() const { return written_; }
  const std::string& Target() const { return target_; }

 private:
  lwFailure Failure(const std::string& what, int error) const;

  int fd_ = -1;
  bool appending_ = false;
  bool created_ = false;  // the appended target did not exist before
  std::string target_, temporary_;
  uint64_t start_ = 0;
  uint64_t written_ = 0;
};

}  // namespace lw::detail
