/*
 * Describes a request body as an ordered list of pieces (bytes in memory, files, a producer
 * callback) and streams those pieces out. The factory functions only build the plan and touch no
 * file; the reader holds it as shared const data and keeps its own position. Open() must succeed
 * before the first Read(), since it opens the files and fills the sizes that Read() indexes.
 * Read() then walks the pieces in order until none is left, and Rewind() restarts the walk unless
 * a producer has been called.
 */
#include "lwRequestBody.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "lwBodyPlan.h"
#include "lwForm.h"
#include "lwSecureRandom.h"

using lw::detail::lwBodyPlan;
using lw::detail::lwBodyReader;
using lw::detail::lwFailure;
using lw::detail::lwFail;

namespace {

using Piece = lwBodyPlan::Piece;

Piece BytesPiece(std::string bytes) {
  Piece piece;
  piece.bytes = std::move(bytes);
  return piece;
}

// A name or file name in Content-Disposition: '"', CR and LF percent-encoded, as browsers
// send them (RFC 7578 4.2 leaves the escape to the sender).
std::string DispositionText(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // A raw quote would end the quoted name early, and a raw line break would start a new header
    // line: a"b goes out as a%22b.
    if (c == '"') out += "%22";
    else if (c == '\r') out += "%0D";
    else if (c == '\n') out += "%0A";
    else out += c;
  }
  return out;
}

// A content type without CR or LF (it goes in a header line).
std::string OneLine(std::string text) {
  std::erase_if(text, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
  return text;
}

}  // namespace

lwRequestBody::lwRequestBody(std::shared_ptr<const lwBodyPlan> plan) : plan_(std::move(plan)) {}

lwRequestBody lwRequestBody::FromString(std::string data, std::string contentType) {
  auto plan = std::make_shared<lwBodyPlan>();
  plan->contentType = std::move(contentType);
  plan->pieces.push_back(BytesPiece(std::move(data)));
  return lwRequestBody(std::move(plan));
}

// Only the path is recorded here, so a missing or unreadable file shows up as a LocalFile failure
// from lwBodyReader::Open().
lwRequestBody lwRequestBody::FromFile(std::string path, std::string contentType) {
  auto plan = std::make_shared<lwBodyPlan>();
  plan->contentType = std::move(contentType);
  Piece piece;
  piece.kind = Piece::Kind::File;
  piece.path = std::move(path);
  plan->pieces.push_back(std::move(piece));
  return lwRequestBody(std::move(plan));
}

lwRequestBody lwRequestBody::FromProducer(Producer producer, std::string contentType,
                                          std::optional<uint64_t> length) {
  auto plan = std::make_shared<lwBodyPlan>();
  plan->contentType = std::move(contentType);
  Piece piece;
  piece.kind = Piece::Kind::Producer;
  piece.producer = std::move(producer);
  // Without a length the reader cannot total the body, and the producer's end is then marked by
  // its returning 0 bytes.
  piece.producerLength = length;
  plan->pieces.push_back(std::move(piece));
  return lwRequestBody(std::move(plan));
}

lwRequestBody lwRequestBody::FromForm(const lwForm& form) {
  return FromString(form.Encode(), lwForm::ContentType);
}

// Text is gathered in one string and cut into a bytes piece only where a file comes between. One
// field followed by one file gives three pieces: the field with the file's part header, the file,
// then the closing text. A form without parts gives just the closing boundary line.
lwRequestBody lwRequestBody::FromMultipart(const lwMultipartForm& form) {
  auto plan = std::make_shared<lwBodyPlan>();
  plan->contentType = form.ContentType();
  std::string text;
  for (const auto& part : form.parts_) {
    text += "--" + form.boundary_ + "\r\nContent-Disposition: form-data; name=\"" +
            DispositionText(part.name) + "\"";
    if (!part.isFile) {
      text += "\r\n\r\n" + part.value + "\r\n";
      continue;
    }
    text += "; filename=\"" + DispositionText(part.fileName) + "\"\r\nContent-Type: " +
            OneLine(part.contentType) + "\r\n\r\n";
    plan->pieces.push_back(BytesPiece(std::move(text)));
    text.clear();
    Piece file;
    file.kind = Piece::Kind::File;
    file.path = part.path;
    plan->pieces.push_back(std::move(file));
    // This CRLF ends the file's data and belongs to the delimiter that follows, whether that opens
    // another part or closes the form.
    text = "\r\n";
  }
  text += "--" + form.boundary_ + "--\r\n";
  plan->pieces.push_back(BytesPiece(std::move(text)));
  return lwRequestBody(std::move(plan));
}

const std::string& lwRequestBody::ContentType() const { return plan_->contentType; }

lwMultipartForm::lwMultipartForm() {
  // Random, so that no file's bytes are likely to hold it; a failed generator (which would
  // throw out of a constructor) falls back to the clock and the address of the form.
  try {
    boundary_ = "lwFormBoundary" + lw::detail::lwRandomHex(12);
  } catch (const std::exception&) {
    boundary_ = "lwFormBoundary" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                std::to_string(reinterpret_cast<uintptr_t>(this));
  }
}

void lwMultipartForm::AddField(std::string name, std::string value) {
  parts_.push_back({std::move(name), std::move(value), {}, {}, {}, false});
}

void lwMultipartForm::AddFile(std::string name, std::string path, std::string contentType,
                              std::string fileName) {
  if (fileName.empty()) {
    // "/tmp/a.txt" is sent as "a.txt", so the local folders stay out of the request; a path
    // without a slash is used whole.
    const auto slash = path.rfind('/');
    fileName = slash == std::string::npos ? path : path.substr(slash + 1);
  }
  parts_.push_back({std::move(name), {}, std::move(path), std::move(contentType), std::move(fileName), true});
}

std::string lwMultipartForm::ContentType() const {
  return "multipart/form-data; boundary=" + boundary_;
}

namespace lw::detail {

lwBodyReader::lwBodyReader(std::shared_ptr<const lwBodyPlan> plan) : plan_(std::move(plan)) {}

lwBodyReader::~lwBodyReader() {
  for (const int fd : fds_)
    if (fd >= 0) ::close(fd);
}

lwFailure lwBodyReader::Open() {
  // Every slot starts at -1 before the first open, so that after an early return the destructor
  // closes exactly the files that were opened.
  fds_.assign(plan_->pieces.size(), -1);
  sizes_.assign(plan_->pieces.size(), 0);
  uint64_t total = 0;
  bool known = true;
  for (size_t i = 0; i < plan_->pieces.size(); ++i) {
    const Piece& piece = plan_->pieces[i];
    if (piece.kind == Piece::Kind::Bytes) {
      sizes_[i] = piece.bytes.size();
    } else if (piece.kind == Piece::Kind::File) {
      fds_[i] = ::open(piece.path.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat info {};
      if (fds_[i] < 0 || fstat(fds_[i], &info) != 0)
        return lwFail(lwNetError::LocalFile, "read " + piece.path + ": " + std::strerror(errno));
      // Only a regular file's st_size tells how many bytes it will yield, and the body's length is
      // built on it.
      if (!S_ISREG(info.st_mode))
        return lwFail(lwNetError::LocalFile, "read " + piece.path + ": not a regular file");
      sizes_[i] = static_cast<uint64_t>(info.st_size);
    } else if (piece.producerLength) {
      sizes_[i] = *piece.producerLength;
    } else {
      known = false;
    }
    total += sizes_[i];
  }
  // One producer without a length leaves length_ unset for the whole body, whatever the other
  // pieces add up to.
  if (known) length_ = total;
  return {};
}

// Returns at most one piece's worth of bytes, often fewer than asked for. A return of 0 means the
// end when `failure` is untouched, so callers must check both. `size` must be above 0: a file read
// of 0 bytes is taken for a file that shrank.
size_t lwBodyReader::Read(char* buffer, size_t size, lwFailure& failure) {
  while (piece_ < plan_->pieces.size()) {
    const Piece& piece = plan_->pieces[piece_];
    const bool sized = piece.kind != Piece::Kind::Producer || piece.producerLength;
    const uint64_t left = sized ? sizes_[piece_] - inPiece_ : UINT64_MAX;
    // Empty pieces are passed over here too; a producer announced with length 0 is never called.
    if (sized && left == 0) {
      ++piece_;
      inPiece_ = 0;
      continue;
    }
    // With a 4096-byte buffer and 10 bytes left in the piece, want is 10. This also keeps bytes
    // appended to a file after Open() from going past the announced length.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size, left));
    size_t got = 0;
    if (piece.kind == Piece::Kind::Bytes) {
      std::memcpy(buffer, piece.bytes.data() + inPiece_, want);
      got = want;
    } else if (piece.kind == Piece::Kind::File) {
      // pread takes its offset from inPiece_, not from the descriptor, which is why Rewind() need
      // not seek or reopen anything.
      const ssize_t read = ::pread(fds_[piece_], buffer, want, static_cast<off_t>(inPiece_));
      if (read < 0) {
        failure = lwFail(lwNetError::LocalFile, "read " + piece.path + ": " + std::strerror(errno));
        return 0;
      }
      if (read == 0) {
        failure = lwFail(lwNetError::LocalFile, piece.path + " became shorter while it was sent");
        return 0;
      }
      got = static_cast<size_t>(read);
    } else {
      // Set before the call, so even a producer that stops or yields nothing rules out a rewind.
      producerUsed_ = true;
      const auto produced = piece.producer(buffer, want);
      if (!produced) {
        failure = lwFail(lwNetError::Cancelled, "the body's producer stopped the transfer");
        return 0;
      }
      // A producer that reports more than it was offered room for is cut to `want`, which keeps
      // inPiece_ from passing the piece's size.
      got = std::min(*produced, want);
      if (got == 0) {
        if (sized) {
          failure = lwFail(lwNetError::InvalidRequest, "the body's producer ended before its announced length");
          return 0;
        }
        ++piece_;
        inPiece_ = 0;
        continue;
      }
    }
    inPiece_ += got;
    sent_ += got;
    if (progress_)
      if (auto stopped = progress_(sent_, length_)) {
        // The bytes are already in the buffer and counted, but returning 0 with the failure set
        // keeps them from being sent.
        failure = std::move(stopped);
        return 0;
      }
    return got;
  }
  return 0;
}

bool lwBodyReader::Rewind() {
  // A producer's bytes cannot be asked for again. If the transfer failed before its piece was
  // reached, the rewind still works.
  if (producerUsed_) return false;
  piece_ = 0;
  inPiece_ = 0;
  sent_ = 0;
  return true;
}

}  // namespace lw::detail
