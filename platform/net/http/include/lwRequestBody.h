// The body of a request sent with lwHTTPClient::Send: bytes in memory, a file streamed from
// disk (never read whole), a producer called for each piece, a url-encoded form or a
// multipart/form-data form (lwMultipartForm).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lwExport.h"

class lwForm;
class lwMultipartForm;
namespace lw::detail {
struct lwBodyPlan;
}

// Threads: a value; copies share the same bytes (a producer is shared by the copies too, so a
// body from a producer is sent once).
class LW_API lwRequestBody {
 public:
  // Fills up to `size` bytes of `buffer` and returns how many; 0 ends the body. Absent stops
  // the transfer: the request fails with Cancelled (24).
  using Producer = std::function<std::optional<size_t>(char* buffer, size_t size)>;

  // Bytes in memory, sent as they are.
  static lwRequestBody FromString(std::string data,
                                  std::string contentType = "application/octet-stream");
  // The file is opened when the request is sent; its size then is the Content-Length.
  static lwRequestBody FromFile(std::string path,
                                std::string contentType = "application/octet-stream");
  // Without a length the body goes chunked over HTTP/1.1 (DATA frames over HTTP/2, as always).
  static lwRequestBody FromProducer(Producer producer,
                                    std::string contentType = "application/octet-stream",
                                    std::optional<uint64_t> length = std::nullopt);
  // A url-encoded form (application/x-www-form-urlencoded).
  static lwRequestBody FromForm(const lwForm& form);
  // A multipart/form-data form; its files are read as the body is sent.
  static lwRequestBody FromMultipart(const lwMultipartForm& form);

  const std::string& ContentType() const;  // the Content-Type sent with the body

 private:
  friend struct lwBodyAccess;
  explicit lwRequestBody(std::shared_ptr<const lw::detail::lwBodyPlan> plan);
  std::shared_ptr<const lw::detail::lwBodyPlan> plan_;
};

// A multipart/form-data body (RFC 7578): text fields and files, in the order added; the files
// are read as the body is sent.
// Threads: a value, like lwForm.
class LW_API lwMultipartForm {
 public:
  lwMultipartForm();  // with a random boundary

  void AddField(std::string name, std::string value);  // a text field
  // The file name sent is the last part of the path unless one is given.
  void AddFile(std::string name, std::string path,
               std::string contentType = "application/octet-stream", std::string fileName = {});
  // "multipart/form-data; boundary=..."
  std::string ContentType() const;

 private:
  friend class lwRequestBody;
  struct Part {
    std::string name, value, path, contentType, fileName;
    bool isFile = false;
  };
  std::string boundary_;
  std::vector<Part> parts_;
};
