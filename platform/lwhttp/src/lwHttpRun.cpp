/*
 * Carries out one transfer from parsed options: it sets up the client, fills in the request, sends
 * it and turns the outcome into an exit status. The helpers for TLS and for the body return a
 * Failure when something is wrong and nothing when all is well, and lwHttpRun reports such a
 * failure before any request is sent. During the transfer the library calls back into lambdas that
 * write the head and body to out and draw the progress bar on err. The options must have passed
 * lwHttpOptions::Parse, whose checks are not repeated here.
 */
#include "lwHttpRun.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "lwCookieJar.h"
#include "lwForm.h"
#include "lwHTTPClient.h"
#include "lwNetError.h"
#include "lwRequestBody.h"
#include "lwSSLContext.h"
#include "lwURI.h"

namespace {

using Clock = std::chrono::steady_clock;

// A progress bar on a terminal, redrawn at most ten times a second.
class ProgressBar {
 public:
  explicit ProgressBar(std::FILE* err) : err_(err) {}
  // The bar's line is left open by the "\r" redrawing; the newline lets later messages start on a
  // line of their own. If nothing was drawn, nothing is written.
  ~ProgressBar() {
    if (drawn_) std::fputc('\n', err_);
  }
  bool Show(const lwTransferProgress& p) {
    const auto now = Clock::now();
    // The final state skips the time limit, so the bar does not stop short of 100% when the last
    // bytes arrive within 100 ms of the previous drawing.
    const bool done = p.receiveTotal && p.received >= *p.receiveTotal;
    if (!done && now - last_ < std::chrono::milliseconds(100)) return true;
    last_ = now;
    drawn_ = true;
    // Shows the upload until the first byte of the response body is counted, then the download;
    // amount and total switch together.
    const uint64_t have = p.received ? p.received : p.sent;
    const std::optional<uint64_t> total = p.received ? p.receiveTotal : p.sendTotal;
    if (total && *total > 0) {
      // The cap at 1.0 keeps filled within 0 to 40; above that, 40 - filled would be negative and
      // turn into a huge string length. With 512 of 2048 bytes the share is 0.25: 10 marks, 30
      // blanks, "25%".
      const double share = std::min(1.0, static_cast<double>(have) / static_cast<double>(*total));
      const int filled = static_cast<int>(share * 40);
      std::fprintf(err_, "\r[%s%s] %3d%% %s / %s ", std::string(filled, '#').c_str(),
                   std::string(40 - filled, ' ').c_str(), static_cast<int>(share * 100),
                   Size(have).c_str(), Size(*total).c_str());
    } else {
      std::fprintf(err_, "\r%s ", Size(have).c_str());
    }
    // No newline is written, so a buffered stream would hold the bar back without this.
    std::fflush(err_);
    return true;
  }

 private:
  static std::string Size(uint64_t bytes) {
    // Large enough for any uint64_t: 2^64 bytes would be "17592186044416.0 MiB", 20 characters.
    // The unit changes at 1 MiB, so 1536 gives "1.5 KiB" and 1048576 gives "1.0 MiB".
    char text[32];
    if (bytes < 1024 * 1024)
      std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024);
    else
      std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024 * 1024));
    return text;
  }
  std::FILE* err_;
  Clock::time_point last_{};
  bool drawn_ = false;
};

std::string ReadWhole(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  // Set from the opening alone, so an empty file gives an empty string with ok true, unlike a
  // missing one.
  ok = static_cast<bool>(in);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Standard input as a producer, for @- and -T -.
lwRequestBody StandardInput(const std::string& type) {
  return lwRequestBody::FromProducer(
      [](char* buffer, size_t size) -> std::optional<size_t> {
        // read gives 0 at the end of input and -1 on an error; the error becomes nullopt so that
        // it cannot pass for the end.
        const ssize_t got = ::read(STDIN_FILENO, buffer, size);
        if (got < 0) return std::nullopt;
        return static_cast<size_t>(got);
      },
      type);
}

// The empty line at the end separates the head from a body written to the same stream.
void WriteHead(const lwHTTPResponse& head, std::FILE* out) {
  std::fprintf(out, "%s\r\n", head.StartLine.c_str());
  for (const auto& [name, value] : head.HeaderFields()) std::fprintf(out, "%s: %s\r\n", name.c_str(), value.c_str());
  std::fputs("\r\n", out);
}

struct Failure {
  int status;
  std::string message;
};

// The request body the options name, or a failure to report.
std::optional<Failure> BodyOf(const lwHttpOptions& o, std::optional<lwRequestBody>& body) {
  const std::string defaultType = "application/x-www-form-urlencoded";
  // The first kind of body found is used, and with none of them body stays as it came. Only -d
  // files are read here, as they have to be joined; the other kinds hand their path to the
  // library.
  if (!o.data.empty()) {
    std::string joined;
    for (const auto& piece : o.data) {
      std::string text = piece;
      if (!piece.empty() && piece.front() == '@') {
        bool ok = false;
        text = ReadWhole(piece.substr(1), ok);
        if (!ok) return Failure{26, "cannot read " + piece.substr(1)};
        // As curl -d does: the file's line ends are dropped.
        std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
      }
      // Tests the joined text, not the position: "a=1" and "b=2" give "a=1&b=2", while an empty
      // first piece adds no leading '&'.
      if (!joined.empty()) joined += '&';
      joined += text;
    }
    body = lwRequestBody::FromString(joined, defaultType);
  } else if (o.hasDataBinary) {
    // Has to come before the test for '@', which would take "-" as a file name.
    if (o.dataBinary == "@-")
      body = StandardInput(defaultType);
    else if (!o.dataBinary.empty() && o.dataBinary.front() == '@')
      body = lwRequestBody::FromFile(o.dataBinary.substr(1), defaultType);
    else
      body = lwRequestBody::FromString(o.dataBinary, defaultType);
  } else if (!o.form.empty()) {
    lwMultipartForm form;
    for (const auto& part : o.form) {
      if (part.isFile)
        form.AddFile(part.name, part.value, part.type.empty() ? "application/octet-stream" : part.type);
      else
        form.AddField(part.name, part.value);
    }
    body = lwRequestBody::FromMultipart(form);
  } else if (!o.uploadFile.empty()) {
    body = o.uploadFile == "-" ? StandardInput("application/octet-stream")
                               : lwRequestBody::FromFile(o.uploadFile, "application/octet-stream");
  }
  return std::nullopt;
}

// The address for -T: a URL that ends in '/' gets the file's name, as curl does.
std::string UploadAddress(const lwHttpOptions& o) {
  // With "dir/a.txt" and an address ending in "/up/" the result ends in "/up/a.txt". Standard
  // input has no name to add, so its address stays as given.
  if (o.uploadFile.empty() || o.uploadFile == "-" || o.url.empty() || o.url.back() != '/') return o.url;
  const auto slash = o.uploadFile.rfind('/');
  return o.url + (slash == std::string::npos ? o.uploadFile : o.uploadFile.substr(slash + 1));
}

std::optional<Failure> SetUpTls(const lwHttpOptions& o, lwHTTPClient& client) {
  // Without any of these options the client keeps its own TLS defaults.
  if (o.cacert.empty() && o.cert.empty() && !o.insecure) return std::nullopt;
  auto context = lwSSLContext::New(lwSSLContext::kTlsClient);
  // Files are loaded even with -k, so an unreadable one is still an error. The context reaches the
  // client only after every step has worked.
  if (!o.cacert.empty() && !context->LoadVerifyFile(o.cacert)) return Failure{77, context->ErrorMessage()};
  if (!o.cert.empty() && !context->UseCertificate(o.cert, o.key)) return Failure{58, context->ErrorMessage()};
  if (o.insecure) context->SetVerifyPeer(false);
  client.SetSSLContext(context);
  return std::nullopt;
}

}  // namespace

// Several library errors share a number, such as both timeouts with 28, and a value without a case
// of its own ends as 2.
int lwHttpExitStatus(int netError) {
  switch (static_cast<lwNetError>(netError)) {
    case lwNetError::None: return 0;
    case lwNetError::InvalidAddress: return 3;
    case lwNetError::UnsupportedScheme: return 1;
    case lwNetError::NameResolution: return 6;
    case lwNetError::ConnectionRefused:
    case lwNetError::ConnectFailed: return 7;
    case lwNetError::ConnectTimeout:
    case lwNetError::ReadTimeout: return 28;
    case lwNetError::TlsSetup: return 35;
    case lwNetError::TlsHandshake: return 35;
    case lwNetError::SendFailed: return 55;
    case lwNetError::ClosedEarly: return 18;
    case lwNetError::MalformedResponse:
    case lwNetError::HeaderTooLarge:
    case lwNetError::FramingTooLarge: return 8;
    case lwNetError::BodyTooLarge: return 63;
    case lwNetError::InvalidRequest:
    case lwNetError::InvalidArgument: return 2;
    case lwNetError::ReadFailed: return 56;
    case lwNetError::LocalFile: return 23;
    case lwNetError::ProxyFailed: return 5;
    case lwNetError::RedirectRefused: return 47;
    case lwNetError::Cancelled: return 42;
    case lwNetError::HttpStatus: return 22;
    default: return 2;
  }
}

int lwHttpRun(const lwHttpOptions& o, std::FILE* out, std::FILE* err) {
  // -s mutes the message and -S brings it back; the status is returned either way, so callers can
  // return the result directly.
  const auto report = [&](const Failure& failure) {
    if (!o.silent || o.showError) std::fprintf(err, "lwhttp: (%d) %s\n", failure.status, failure.message.c_str());
    return failure.status;
  };
  lwHTTPClient client;
  client.LogResponse = o.verbose;
  if (auto failure = SetUpTls(o, client)) return report(*failure);
  // HTTP/2 is on unless --http1.1 is given, so --http2 only confirms the default.
  client.SetHTTP2(!o.http11);
  client.SetAcceptEncoding(o.compressed);
  client.SetFollowRedirects(o.location || o.locationTrusted);
  client.SetBodyLimit(UINT64_MAX);  // bodies go to a file or standard output, not to memory
  // The cast cuts off what is below a millisecond: 0.5 becomes 500, 1.2345 becomes 1234.
  if (o.maxTime) client.SetTotalTimeout(std::chrono::milliseconds(static_cast<int64_t>(*o.maxTime * 1000)));
  if (o.connectTimeout)
    client.SetConnectTimeout(std::chrono::milliseconds(static_cast<int64_t>(*o.connectTimeout * 1000)));

  lwClientRequest request;
  request.Method = o.Method();
  request.Fields = o.headers;
  request.FailOnError = o.fail;
  request.CredentialsOnRedirect = o.locationTrusted;
  if (!o.user.empty()) {
    // The first colon splits, so a password may contain more of them: "u:a:b" is user "u" with
    // password "a:b". With -u given, a bearer token is not used.
    const auto colon = o.user.find(':');
    request.Credentials = lwCredentials{o.digest ? lwCredentials::Scheme::Digest : lwCredentials::Scheme::Basic,
                                        o.user.substr(0, colon), o.user.substr(colon + 1), {}};
  } else if (!o.bearer.empty()) {
    request.Credentials = lwCredentials{lwCredentials::Scheme::Bearer, {}, {}, o.bearer};
  }
  std::shared_ptr<lwCookieJar> jar;
  // Either option needs the jar; with -c alone it starts empty. The pointer is kept here too, as
  // the jar is saved after the transfer.
  if (!o.cookie.empty() || !o.cookieJar.empty()) {
    jar = std::make_shared<lwCookieJar>();
    if (!o.cookie.empty()) {
      // As curl -b: text with '=' is sent as it is, anything else is a file to read.
      if (o.cookie.find('=') != std::string::npos)
        request.Fields.emplace_back("Cookie", o.cookie);
      else
        jar->Load(o.cookie);  // a missing file is no error, as with curl
    }
    client.SetCookieJar(jar);
  }
  if (auto failure = BodyOf(o, request.Body)) return report(*failure);

  const bool showHead = o.include || o.head;
  if (!o.output.empty()) {
    request.OutputFile = o.output;
    request.Resume = o.resume;
  } else {
    // A short write, as on a full disk, returns false to the library.
    request.Sink = [out](std::string_view bytes) {
      return std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    };
  }
  if (showHead) {
    // The head goes to out even with -o, so the file receives the body alone.
    request.OnHead = [out](const lwHTTPResponse& head) {
      WriteHead(head, out);
      return true;
    };
  }
  // The bar on a terminal only, and never over the body itself.
  std::unique_ptr<ProgressBar> bar;
  if (!o.silent && isatty(fileno(err)) && (!o.output.empty() || !isatty(fileno(out)))) {
    bar = std::make_unique<ProgressBar>(err);
    // Captures bar by reference, so bar has to stay in place until Send returns.
    request.Progress = [&bar](const lwTransferProgress& p) { return bar->Show(p); };
  }

  const auto result = client.Send(UploadAddress(o), request);
  // Ends the bar's line before the log or an error message is written to the same stream.
  bar.reset();
  std::fflush(out);
  if (o.verbose) std::fputs(result.Log.c_str(), err);
  // Restricted to -o because otherwise the Sink above is what writes the body to out.
  if (result.Response && !o.output.empty() && !result.Response->Content.empty() && result.ErrorCode == 0)
    std::fwrite(result.Response->Content.data(), 1, result.Response->Content.size(), out);
  // Done after a failed transfer as well. An unwritable jar is reported, but the exit status still
  // comes from the transfer.
  if (jar && !o.cookieJar.empty()) {
    std::string error;
    if (!jar->Save(o.cookieJar, &error)) report(Failure{23, "cannot write the cookie jar: " + error});
  }
  if (result.ErrorCode != 0)
    return report(Failure{lwHttpExitStatus(result.ErrorCode), result.ErrorMessage});
  return 0;
}
