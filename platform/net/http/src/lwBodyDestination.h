// Where a response's body goes when the caller did not ask for it in memory: a sink callback or
// a file (through lwFileSink, so a failed download never replaces the file), with the progress
// callback told of every piece, and the resume of a download cut before (Range from the file's
// length, If-Range with the validator kept with the file, 206 checked against what was asked,
// 200 starting again, 416 for a file already whole taken as success).
//
// Responses that are not the answer (a redirect that is followed, a 401 that is answered) have
// their bodies dropped; an error response (400 and above) meant for a file is kept in memory
// instead, within the body limit, and the file left as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lwClientRequest.h"
#include "lwErrorState.h"
#include "lwFileSink.h"
#include "lwHTTPResponse.h"

namespace lw::detail {

class lwBodyDestination {
 public:
  struct Plan {
    std::function<bool(std::string_view)> sink;
    std::string file;
    bool resume = false;
    std::function<bool(const lwTransferProgress&)> progress;
    std::function<bool(const lwHTTPResponse&)> onHead;
    uint64_t memoryLimit = 0;  // for bodies kept in memory
  };

  explicit lwBodyDestination(Plan plan);

  // Before the first request: the Range and If-Range fields for a resumed file (empty when the
  // download starts from the start).
  void Prepare(std::string& range, std::string& ifRange);
  // The head of each response as it arrives; `passing` when it is not the answer.
  lwFailure OnHead(const lwHTTPResponse& head, bool passing);
  lwFailure OnBody(std::string_view bytes);
  // Request body progress.
  lwFailure OnSent(uint64_t sent, std::optional<uint64_t> total);
  // The answer is whole: puts the file in place, and hands a body kept in memory to the
  // response.
  lwFailure Finish(lwHTTPResponse& response);
  // The exchange failed: the file is left as it was; only a download to a new file in resume
  // mode keeps the bytes that came before a cut, for the next one to go on from.
  void Abandon(const lwFailure& failure);

  uint64_t ResumedFrom() const { return resumedFrom_; }
  // The answer was a 416 for a file that was already whole.
  bool AlreadyWhole() const { return alreadyWhole_; }
  bool WritesFile() const { return !plan_.file.empty(); }

 private:
  enum class Mode { Drop, Memory, Sink, File };
  lwFailure Tell();
  lwFailure OpenFile(const lwHTTPResponse& head);

  Plan plan_;
  Mode mode_ = Mode::Drop;
  lwFileSink file_;
  std::string memory_;
  lwTransferProgress progress_;
  uint64_t existing_ = 0;     // the file's length before, when resuming
  uint64_t resumedFrom_ = 0;  // where the answer's body starts in the file
  bool alreadyWhole_ = false;  // a 416 for a file that was whole
  std::string validator_;      // of the answer, kept with the file
};

}  // namespace lw::detail
