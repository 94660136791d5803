// HTTP/2 responses from the router's results.
#include "lwH2Answer.h"

#include <cctype>
#include <ctime>

#include "lwHTMLText.h"
#include "lwResponseFields.h"

namespace lw::detail {
namespace {

constexpr std::string_view kServerName = "lwhttpd";

// Fields that belong to an HTTP/1.1 connection; HTTP/2 forbids them (RFC 9113 8.2.2).
bool IsConnectionField(std::string_view name) {
  // Compared without regard to case, because Head tests each name as the router gave it, before
  // Lower has run.
  for (std::string_view field : {"Keep-Alive", "Proxy-Connection", "Upgrade", "TE"}) {
    if (EqualsIgnoringCase(name, field)) return true;
  }
  return false;
}

std::string Lower(std::string_view name) {
  std::string lower(name);
  // The cast keeps a byte above 127 from reaching tolower as a negative int, which is undefined
  // behaviour.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The status and the fields every answer has; the caller adds its own.
H2Response Head(const lwServerResponse& response) {
  H2Response answer;
  const int given = response.StatusCode;
  // A final answer needs a final status: 0 or 101 goes out as 500, while 200 and 404 pass
  // unchanged.
  answer.status = given >= 200 && given <= 999 ? static_cast<unsigned>(given) : 500u;
  answer.fields.emplace_back("server", kServerName);
  answer.fields.emplace_back("date", HttpDateOf(std::time(nullptr)));
  if (!response.ContentType.empty() && IsSafeValue(response.ContentType)) {
    answer.fields.emplace_back("content-type", response.ContentType);
  }
  for (const auto& [name, value] : response.Headers) {
    // A field that fails either test is left out and the rest of the answer still goes. Names are
    // lowered because HTTP/2 treats upper-case ones as malformed.
    if (IsSendableField(name, value) && !IsConnectionField(name)) answer.fields.emplace_back(Lower(name), value);
  }
  return answer;
}

H2Response ContentAnswer(lwServerResponse& response, bool head) {
  H2Response answer = Head(response);
  // 204 and 304 carry neither a body nor its length; HEAD gets the length without the body.
  if (answer.status == 204 || answer.status == 304) {
    answer.hasBody = false;
    return answer;
  }
  // Read before the move below empties Content, and sent for HEAD too; an empty body gives "0".
  answer.fields.emplace_back("content-length", std::to_string(response.Content.size()));
  answer.hasBody = !head;
  if (answer.hasBody) answer.content = std::move(response.Content);
  return answer;
}

// The source page, whose length is not known before it is made: no content-length.
H2Response SourceAnswer(RouteResult& result, bool head) {
  H2Response answer = Head(result.response);
  answer.hasBody = !head;
  if (answer.hasBody) answer.source = std::move(result.source);
  return answer;
}

}  // namespace

H2Response AnswerForH2(RouteResult& result, bool head, const FileConditions& conditions) {
  // The order decides: a source wins over a file path, and the response's own content is used only
  // when neither is set.
  if (result.source) return SourceAnswer(result, head);
  if (result.filePath.empty()) return ContentAnswer(result.response, head);
  std::shared_ptr<const OpenFile> file;
  uint64_t size = 0;
  std::time_t modified = 0;
  if (!OpenResultFile(result, file, size, modified)) {
    RouteResult missing = FileGoneResult();
    return ContentAnswer(missing.response, head);
  }
  const FileAnswer fileAnswer = AnswerForFile(conditions, size, modified);
  // Set before Head runs, since Head copies the status; the router's own status would go out
  // otherwise.
  result.response.StatusCode = static_cast<int>(fileAnswer.status);
  H2Response answer = Head(result.response);
  answer.fields.emplace_back("etag", fileAnswer.etag);
  answer.fields.emplace_back("last-modified", fileAnswer.lastModified);
  answer.fields.emplace_back("accept-ranges", "bytes");
  if (!fileAnswer.contentRange.empty()) answer.fields.emplace_back("content-range", fileAnswer.contentRange);
  if (fileAnswer.status != 304) answer.fields.emplace_back("content-length", std::to_string(fileAnswer.length));
  // With no body to send, the file is not handed over and this function's hold on it ends at
  // return. With offset 100 and length 50, content-length is 50 and the session gets the open file
  // with both numbers.
  answer.hasBody = !head && fileAnswer.length > 0;
  if (answer.hasBody) {
    answer.file = std::move(file);
    answer.offset = fileAnswer.offset;
    answer.length = fileAnswer.length;
  }
  return answer;
}

}  // namespace lw::detail
