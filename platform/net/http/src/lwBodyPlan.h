// What a request body is made of, and the reader that sends it piece by piece: memory, files
// opened when the request goes out, and producers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lwErrorState.h"
#include "lwRequestBody.h"

namespace lw::detail {

struct lwBodyPlan {
  struct Piece {
    enum class Kind { Bytes, File, Producer } kind = Kind::Bytes;
    std::string bytes;  // Bytes
    std::string path;   // File
    lwRequestBody::Producer producer;
    std::optional<uint64_t> producerLength;
  };
  std::string contentType;
  std::vector<Piece> pieces;
};

// One pass over a body plan. Files are opened (and their sizes taken) by Open.
class lwBodyReader {
 public:
  explicit lwBodyReader(std::shared_ptr<const lwBodyPlan> plan);
  ~lwBodyReader();
  lwBodyReader(const lwBodyReader&) = delete;
  lwBodyReader& operator=(const lwBodyReader&) = delete;

  // Opens the files; LocalFile when one cannot be read.
  lwFailure Open();
  // The whole length when every piece knows its own.
  std::optional<uint64_t> Length() const { return length_; }
  // Fills buffer with the next bytes; 0 at the end. Cancelled when a producer stopped,
  // LocalFile on a read error, InvalidRequest when a piece gave other than its length.
  size_t Read(char* buffer, size_t size, lwFailure& failure);
  // Back to the start, for a request sent again (after a 401 or a redirect); false when a
  // producer already gave bytes, which cannot be had again.
  bool Rewind();
  uint64_t Sent() const { return sent_; }
  // Told of the bytes read so far after each read (on whichever thread reads: the caller's
  // over HTTP/1.1, the connection's over HTTP/2); a failure it returns ends the body.
  void OnProgress(std::function<lwFailure(uint64_t sent, std::optional<uint64_t> total)> progress) {
    progress_ = std::move(progress);
  }
  const std::string& ContentType() const { return plan_->contentType; }

 private:
  std::shared_ptr<const lwBodyPlan> plan_;
  std::vector<int> fds_;  // per piece, -1 when not a file
  std::vector<uint64_t> sizes_;
  std::optional<uint64_t> length_;
  size_t piece_ = 0;
  uint64_t inPiece_ = 0;
  uint64_t sent_ = 0;
  bool producerUsed_ = false;
  std::function<lwFailure(uint64_t, std::optional<uint64_t>)> progress_;
};

}  // namespace lw::detail

// The library's way in to a body's plan (the friend lwRequestBody names).
struct lwBodyAccess {
  static std::shared_ptr<const lw::detail::lwBodyPlan> PlanOf(const lwRequestBody& body) {
    return body.plan_;
  }
};
