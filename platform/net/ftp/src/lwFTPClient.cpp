// The FTP client's session: connect and greeting, AUTH TLS, login, the simple commands, and the
// data connections of listings and transfers (passive or active, protected or clear).
#include "lwFTPClient.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <random>
#include <vector>

#include "lwClientConnect.h"
#include "lwFTPAddress.h"
#include "lwFTPControlChannel.h"
#include "lwFTPDataChannel.h"
#include "lwFTPListing.h"
#include "lwSSLContext.h"
#include "lwImplAccess.h"
#include "lwSSLContextImpl.h"

using namespace lw::detail;

namespace {

constexpr size_t kTransferBuffer = 256 * 1024;
constexpr uint64_t kProgressStep = 256 * 1024;

std::string EndpointText(const tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  const std::string host = address.to_string();
  return (address.is_v6() ? "[" + host + "]" : host) + ":" + std::to_string(endpoint.port());
}

// A data failure the client decided on (a limit, more bytes than announced, the local disk),
// rather than one of the connection.
bool GaveUp(const lwFailure& failure) {
  return failure.error == lwNetError::BodyTooLarge || failure.error == lwNetError::LocalFile ||
         failure.error == lwNetError::MalformedResponse;
}

// Replies that say a command is unknown or not implemented (rather than refused for a reason).
bool IsUnknownCommand(const lwFTPReply& reply) {
  return reply.code == 500 || reply.code == 501 || reply.code == 502;
}

// A remote name that GetFile may store under in the current local directory.
bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

bool HasLineBreakOrNul(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

std::string ErrnoText(int number) { return std::strerror(number); }

// The longest file name most file systems take (NAME_MAX of Linux).
constexpr size_t kNameMax = 255;

// At most `size` bytes of the name, not cutting a UTF-8 character in two.
std::string NamePrefix(const std::string& name, size_t size) {
  if (name.size() <= size) return name;
  while (size > 0 && (static_cast<unsigned char>(name[size]) & 0xC0) == 0x80) --size;
  return name.substr(0, size);
}

// The temporary file a download is written to, beside the file it becomes. Removed unless
// Commit() renamed it into place.
class PartialFile {
 public:
  ~PartialFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  // Creates ".<name>.<random>.part" (never an existing file), the name shortened where the
  // whole would be too long for a file name; errno on failure.
  bool Create(const std::string& name) {
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
      const std::string suffix = "." + std::to_string(random()) + ".part";
      const std::string path = "." + NamePrefix(name, kNameMax - 1 - suffix.size()) + suffix;
      fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0) {
        path_ = path;
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }
  bool Write(const char* data, size_t size) {
    while (size > 0) {
      const ssize_t written = ::write(fd_, data, size);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
      data += written;
      size -= static_cast<size_t>(written);
    }
    return true;
  }
  // Puts the file in place of `name`, with the permission bits of the file it replaces.
  bool Commit(const std::string& name) {
    struct stat existing {};
    if (::stat(name.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
        ::fchmod(fd_, existing.st_mode & 07777) != 0)
      return false;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return false;
    if (::rename(path_.c_str(), name.c_str()) != 0) return false;
    path_.clear();
    return true;
  }

 private:
  int fd_ = -1;
  std::string path_;
};

class LocalFile {
 public:
  explicit LocalFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~LocalFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool IsOpen() const { return fd_ >= 0; }
  ssize_t Read(char* buffer, size_t size) {
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, size);
      if (got < 0 && errno == EINTR) continue;
      return got;
    }
  }

 private:
  int fd_;
};

}  // namespace

struct lwFTPClient::Impl {
  asio::io_context context;
  std::unique_ptr<lwFTPControlChannel> control;  // after context: destroyed first
  lwFTPAddress server;

  std::shared_ptr<lwSSLContext> tls;
  std::shared_ptr<lwSSLContext> defaultTls;
  std::chrono::milliseconds connectTimeout = kDefaultConnectTimeout;
  std::chrono::milliseconds receiveTimeout = lw::kDefaultIoTimeout;
  std::chrono::milliseconds sendTimeout = lw::kDefaultIoTimeout;
  Callback callback;

  bool passive = false;     // PassiveMode, as of the call
  bool secureData = false;  // SecureDataChannel, as of Login
  bool protectData = false;
  bool useMlsd = false;
  bool epsvRefused = false;
  bool eprtRefused = false;
  size_t listingLimit = kDefaultListingLimit;
  uint64_t bytes = 0;
  double elapsed = 0;

  lwErrorState error;
  std::string method;  // "lwFTPClient::PutFile", for ErrorSource

  void Report(int code, const std::string& value) {
    if (callback) callback(code, value);
  }

  // Starts a public operation: clears the error and names the operation for ErrorSource.
  void Begin(const char* name) {
    error.Clear();
    method = std::string("lwFTPClient::") + name;
  }
  bool Fail(const lwFailure& failure, const std::string& step) {
    error.SetNet(failure, method + ": " + step);
    Report(kFailure, error.message);
    return false;
  }
  // A failure on the control connection leaves it out of step with the server: closed.
  bool ControlFailed(const lwFailure& failure, const std::string& step) {
    if (control) control->Close();
    return Fail(failure, step);
  }
  bool Refused(const lwFTPReply& reply, const std::string& step) {
    error.code = reply.code;
    error.message = reply.Text();
    error.source = method + ": " + step;
    Report(kServerRefused, reply.FirstLine());
    return false;
  }
  bool Connected() {
    if (control && control->IsOpen()) return true;
    return Fail(lwFail(lwNetError::NotConnected, "not connected to a server"), "no connection");
  }
  // A name or argument that would end the command line early: refused before anything is sent,
  // the session untouched.
  bool FitsOneLine(const std::string& text, const std::string& what) {
    if (!HasLineBreakOrNul(text)) return true;
    return Fail(lwFail(lwNetError::InvalidArgument, "a line break or NUL in the " + what), what);
  }
  bool LocalFailed(const std::string& detail, const std::string& step) {
    return Fail(lwFail(lwNetError::LocalFile, detail), step);
  }
  // The server would not protect the data channel that was asked for: the session ends, so
  // that nothing goes over the data channel in the clear. The refusal stays the error.
  bool EndUnprotected() {
    lwFTPReply ignored;
    if (control->Send("QUIT").error == lwNetError::None) control->ReadReply(ignored);
    control->Close();
    return false;
  }

  // Sends the command and reads the reply; false (error set) unless the reply's first digit is
  // the one wanted.
  bool Expect(const std::string& command, int digit, lwFTPReply& reply, const std::string& shown = {});
  bool Simple(const std::string& command) {
    lwFTPReply reply;
    return Connected() && Expect(command, 2, reply);
  }

  lwSSLContext* TlsContext();
  bool TlsUsable(const std::string& step);
  bool ControlTls(const lwDeadline& deadline);

  bool Connect(const std::string& address);
  bool Login(const std::string& user, const std::string& password);
  bool ReadFeatures();

  // Data connections: the address to connect to (passive) or the listener announced (active).
  bool EnterPassive(tcp::endpoint& to);
  bool EnterActive(lwFTPDataChannel& data);
  // Opens the data connection for the command and sends it; finalReceived when the server
  // answered with its completion reply at once, first is the server's first reply. A command
  // that must move data (RETR) fails on such an answer: nothing came.
  bool OpenTransfer(const std::string& command, lwFTPDataChannel& data, bool& finalReceived,
                    lwFTPReply& first, bool mustMoveData = false);
  // The handshake of a protected data connection, when it was not started at once.
  bool DataTls(lwFTPDataChannel& data, bool finalReceived);
  bool DataTlsFailed(lwFTPDataChannel& data, bool finalReceived, const lwFailure& failure);
  std::optional<uint64_t> RemoteSize(const std::string& remoteName);
  // Reads the completion reply; a data failure found before wins over a positive reply.
  bool FinishTransfer(const std::string& command, bool finalReceived, const lwFailure& dataFailure,
                      const std::string& dataStep);

  std::optional<std::vector<std::string>> Directory();
  bool ReadListing(const std::string& command, lwFTPListing& listing, bool& unknown);
  bool PutFile(const std::string& localPath, const std::string& remoteName);
  bool GetFile(const std::string& remoteName);
  bool Destroy();

  void ReportProgress(uint64_t& reported) {
    if (bytes - reported >= kProgressStep) {
      reported = bytes;
      Report(kTransferProgress, std::to_string(bytes));
    }
  }
};

bool lwFTPClient::Impl::Expect(const std::string& command, int digit, lwFTPReply& reply,
                               const std::string& shown) {
  const std::string step = shown.empty() ? command : shown;
  if (auto failure = control->Command(command, reply, shown)) {
    if (failure.error == lwNetError::InvalidArgument) return Fail(failure, step);
    return ControlFailed(failure, step);
  }
  if (reply.code / 100 != digit) return Refused(reply, step);
  return true;
}

lwSSLContext* lwFTPClient::Impl::TlsContext() {
  if (tls) return tls.get();
  if (!defaultTls) defaultTls = lwSSLContext::New(lwSSLContext::kTlsClient);
  return defaultTls.get();
}

bool lwFTPClient::Impl::TlsUsable(const std::string& step) {
  if (auto failure = lwRefuseUnusable(*TlsContext())) return ControlFailed(failure, step);
  return true;
}

bool lwFTPClient::Impl::ControlTls(const lwDeadline& deadline) {
  const std::string step = "TLS handshake with " + server.Peer();
  if (!TlsUsable(step)) return false;
  Report(kTlsStarted, "control");
  if (auto failure = control->StartTls(*lw::detail::ImplAccess::Of(*TlsContext()).context, server.host, deadline))
    return ControlFailed(failure, step);
  Report(kTlsDone, lwTlsVersionAndCipher(control->Connection().Tls()->native_handle()));
  return true;
}

bool lwFTPClient::Impl::Connect(const std::string& address) {
  control.reset();
  protectData = useMlsd = epsvRefused = eprtRefused = false;
  std::string problem;
  const auto parsed = lwParseFTPAddress(address, problem);
  if (!parsed) return Fail(lwFail(lwNetError::InvalidAddress, problem), "address");
  server = *parsed;

  const auto deadline = lwDeadline::After(connectTimeout);
  control = std::make_unique<lwFTPControlChannel>(
      context, [this](int code, const std::string& value) { Report(code, value); },
      kReplyLineLimit, kReplyLinesLimit);
  control->SetTimeouts(receiveTimeout, sendTimeout);
  lwConnectTarget target;
  target.host = server.host;
  target.port = server.port;
  target.peer = server.Peer();
  std::string step;
  const auto notice = [this](lwNetError failsAs, const std::string&) {
    if (failsAs == lwNetError::NameResolution) Report(kResolving, server.host);
    if (failsAs == lwNetError::ConnectFailed) Report(kConnecting, server.Peer());
  };
  if (auto failure = lwConnectClient(control->Connection(), target, deadline, step, notice)) {
    if (step.rfind("resolve ", 0) == 0) {
      control.reset();  // as before any connection was tried
      return Fail(failure, step);
    }
    return ControlFailed(failure, step);
  }
  Report(kConnected, EndpointText(control->Connection().Remote()));
  // The TLS handshake of implicit FTPS goes through the control channel, which drops any
  // line it holds; explicit FTPS has it after AUTH TLS.
  if (server.implicit && !ControlTls(deadline)) return false;

  // 120 means "ready in a while": the 220 follows.
  lwFTPReply greeting;
  do {
    if (auto failure = control->ReadReply(greeting, deadline))
      return ControlFailed(failure, "greeting of " + server.Peer());
  } while (greeting.code == 120);
  if (greeting.code != 220) {
    control->Close();
    return Refused(greeting, "greeting of " + server.Peer());
  }
  Report(kGreeting, greeting.FirstLine());

  if (server.tls && !server.implicit) {
    lwFTPReply reply;
    if (!Expect("AUTH TLS", 2, reply)) {
      control->Close();
      return false;
    }
    if (!ControlTls(deadline)) return false;
  }
  return true;
}

bool lwFTPClient::Impl::Login(const std::string& user, const std::string& password) {
  if (!FitsOneLine(user, "user name") || !FitsOneLine(password, "password")) return false;
  lwFTPReply reply;
  const std::string userCommand = "USER " + user;
  if (auto failure = control->Command(userCommand, reply)) return ControlFailed(failure, "USER");
  // 331: the password is wanted; 230: logged in without one.
  if (reply.code == 331) {
    if (!Expect("PASS " + password, 2, reply, "PASS ***")) return false;
  } else if (!reply.IsCompletion()) {
    return Refused(reply, userCommand);
  }
  Report(kLoggedIn, user);

  if (control->Connection().IsTls()) {
    protectData = false;
    if (!Expect("PBSZ 0", 2, reply) || !Expect(secureData ? "PROT P" : "PROT C", 2, reply))
      return secureData && control->IsOpen() ? EndUnprotected() : false;
    protectData = secureData;
  }
  if (!Expect("TYPE I", 2, reply)) return false;
  return ReadFeatures();
}

bool lwFTPClient::Impl::ReadFeatures() {
  lwFTPReply reply;
  if (auto failure = control->Command("FEAT", reply)) return ControlFailed(failure, "FEAT");
  // A server without FEAT offers nothing beyond RFC 959: LIST, EPSV tried anyway.
  const auto features = lwParseFeatures(reply);
  useMlsd = features.count("MLST") > 0;
  return true;
}

bool lwFTPClient::Impl::EnterPassive(tcp::endpoint& to) {
  const asio::ip::address peer = control->Connection().Remote().address();
  lwFTPReply reply;
  if (!epsvRefused) {
    if (auto failure = control->Command("EPSV", reply)) return ControlFailed(failure, "EPSV");
    if (reply.code == 229) {
      const auto port = lwParseEpsvPort(reply.FirstLine());
      if (!port) return Fail(lwFail(lwNetError::MalformedResponse, reply.FirstLine()), "EPSV");
      to = tcp::endpoint(peer, *port);
      Report(kPassiveAddress, EndpointText(to));
      return true;
    }
    if (!IsUnknownCommand(reply) || !peer.is_v4()) return Refused(reply, "EPSV");
    epsvRefused = true;  // once refused, PASV straight away for the rest of the session
  }
  if (!Expect("PASV", 2, reply)) return false;
  // The address in the reply is not used: data goes to the control peer only.
  const auto port = lwParsePasvPort(reply.Text());
  if (reply.code != 227 || !port)
    return Fail(lwFail(lwNetError::MalformedResponse, reply.FirstLine()), "PASV");
  to = tcp::endpoint(peer, *port);
  Report(kPassiveAddress, EndpointText(to));
  return true;
}

bool lwFTPClient::Impl::EnterActive(lwFTPDataChannel& data) {
  const asio::ip::address local = control->Connection().Local().address();
  if (auto failure = data.Listen(local)) return Fail(failure, "listen on " + local.to_string());
  const tcp::endpoint listening = data.Listening();
  const std::string port = std::to_string(listening.port());
  lwFTPReply reply;
  if (!eprtRefused) {
    const std::string family = local.is_v6() ? "2" : "1";
    const std::string command = "EPRT |" + family + "|" + local.to_string() + "|" + port + "|";
    if (auto failure = control->Command(command, reply)) return ControlFailed(failure, "EPRT");
    if (reply.IsCompletion()) return true;
    if (!IsUnknownCommand(reply) || !local.is_v4()) return Refused(reply, "EPRT");
    eprtRefused = true;
  }
  std::string numbers = local.to_string();
  for (char& c : numbers) {
    if (c == '.') c = ',';
  }
  numbers += "," + std::to_string(listening.port() / 256) + "," + std::to_string(listening.port() % 256);
  return Expect("PORT " + numbers, 2, reply);
}

bool lwFTPClient::Impl::OpenTransfer(const std::string& command, lwFTPDataChannel& data,
                                     bool& finalReceived, lwFTPReply& first, bool mustMoveData) {
  finalReceived = false;
  data.SetTimeouts(receiveTimeout, sendTimeout);
  bool handshakeStarted = false;
  if (passive) {
    tcp::endpoint to;
    if (!EnterPassive(to)) return false;
    if (auto failure = data.Connect(to, lwDeadline::After(receiveTimeout)))
      return Fail(failure, "data connection to " + EndpointText(to));
    if (protectData) {
      // The handshake goes on while the command and its first reply travel, for the servers
      // that finish it before they read the command as for those that send 150 first.
      if (!TlsUsable("TLS handshake on the data connection")) return false;
      Report(kTlsStarted, "data");
      // The session is taken now, not at login: TLS 1.3 tickets may serve one handshake each.
      data.BeginTls(*lw::detail::ImplAccess::Of(*TlsContext()).context, server.host,
                    control->Connection().TlsSession(), lwDeadline::After(receiveTimeout));
      handshakeStarted = true;
    }
  } else if (!EnterActive(data)) {
    return false;
  }

  if (auto failure = control->Command(command, first)) {
    data.AbandonTls();
    return ControlFailed(failure, command);
  }
  if (first.IsCompletion() && mustMoveData) {
    // Whatever a passive data connection might still carry, the server has said the transfer
    // is over before it began: the file is not taken on that word.
    data.AbandonTls();
    data.Close();
    finalReceived = true;
    return Fail(lwFail(lwNetError::ClosedEarly, "the server answered \"" + first.FirstLine() +
                                                    "\" before any transfer began"),
                command);
  }
  if (first.IsCompletion()) {
    finalReceived = true;
  } else if (!first.IsPreliminary()) {
    data.AbandonTls();
    data.Close();
    return Refused(first, command);
  }

  if (handshakeStarted) {
    if (auto failure = data.EndTls()) return DataTlsFailed(data, finalReceived, failure);
    Report(kTlsDone, data.TlsDescription());
    Report(kTlsResumed, data.TlsSessionReused() ? "yes" : "no");
  }
  // A server that answers with its completion reply at once has nothing to send: in active
  // mode it will not connect, and the data channel stays closed (read as empty).
  if (finalReceived && !passive) return true;
  if (!passive) {
    const asio::ip::address peer = control->Connection().Remote().address();
    Report(kWaitingForServer, EndpointText(data.Listening()));
    if (auto failure = data.Accept(peer, lwDeadline::After(receiveTimeout))) {
      data.Close();
      if (!finalReceived) {
        // The server gives up too (425); read its reply so the session stays in step.
        lwFTPReply ignored;
        control->ReadReply(ignored);
      }
      return Fail(failure, "data connection from " + peer.to_string());
    }
    if (protectData && !DataTls(data, finalReceived)) return false;
  }
  Report(kDataOpen, EndpointText(data.Remote()));
  return true;
}

bool lwFTPClient::Impl::DataTls(lwFTPDataChannel& data, bool finalReceived) {
  if (!TlsUsable("TLS handshake on the data connection")) return false;
  Report(kTlsStarted, "data");
  const lwTLSSession session = control->Connection().TlsSession();
  if (auto failure = data.StartTls(*lw::detail::ImplAccess::Of(*TlsContext()).context, server.host,
                                   session, lwDeadline::After(receiveTimeout)))
    return DataTlsFailed(data, finalReceived, failure);
  Report(kTlsDone, data.TlsDescription());
  Report(kTlsResumed, data.TlsSessionReused() ? "yes" : "no");
  return true;
}

bool lwFTPClient::Impl::DataTlsFailed(lwFTPDataChannel& data, bool finalReceived,
                                      const lwFailure& failure) {
  data.Close();
  if (!finalReceived) {
    // The server's reply to the broken data connection (425 or 426) keeps the session in step.
    lwFTPReply ignored;
    control->ReadReply(ignored);
  }
  return Fail(failure, "TLS handshake on the data connection");
}

// The file's size by SIZE, asked whether or not FEAT names it (servers answer it without saying
// so); nothing when the server will not tell (RETR then says what is wrong with the file).
std::optional<uint64_t> lwFTPClient::Impl::RemoteSize(const std::string& remoteName) {
  lwFTPReply reply;
  if (auto failure = control->Command("SIZE " + remoteName, reply)) {
    ControlFailed(failure, "SIZE");
    return std::nullopt;
  }
  return lwParseSizeReply(reply);
}

bool lwFTPClient::Impl::FinishTransfer(const std::string& command, bool finalReceived,
                                       const lwFailure& dataFailure, const std::string& dataStep) {
  Report(kDataClosed, "data");
  lwFTPReply reply;
  if (!finalReceived) {
    if (auto failure = control->ReadReply(reply)) {
      if (dataFailure) {
        control->Close();
        return Fail(dataFailure, dataStep);
      }
      return ControlFailed(failure, command);
    }
    // The server's 426 after the client gave up (a limit, the local disk) only follows from it.
    if (dataFailure && GaveUp(dataFailure)) return Fail(dataFailure, dataStep);
    if (!reply.IsCompletion()) return Refused(reply, command);
  }
  if (dataFailure) return Fail(dataFailure, dataStep);
  return true;
}

bool lwFTPClient::Impl::ReadListing(const std::string& command, lwFTPListing& listing,
                                    bool& unknown) {
  unknown = false;
  lwFTPDataChannel data;
  bool finalReceived = false;
  lwFTPReply first;
  if (!OpenTransfer(command, data, finalReceived, first)) {
    unknown = error.code == 500 || error.code == 501 || error.code == 502;
    return false;
  }
  std::vector<char> buffer(64 * 1024);
  lwFailure dataFailure;
  for (;;) {
    bool ended = false;
    const size_t got = data.Read(buffer.data(), buffer.size(), ended, dataFailure);
    if (ended || dataFailure) break;
    if (!listing.Add(std::string_view(buffer.data(), got))) {
      dataFailure = lwFail(lwNetError::BodyTooLarge, listing.Problem());
      break;
    }
  }
  if (!dataFailure && !listing.Finish()) dataFailure = lwFail(lwNetError::BodyTooLarge, listing.Problem());
  if (dataFailure) {
    data.Close();
  } else {
    data.Finish();
  }
  return FinishTransfer(command, finalReceived, dataFailure, command + " data");
}

std::optional<std::vector<std::string>> lwFTPClient::Impl::Directory() {
  if (!Connected()) return std::nullopt;
  for (;;) {
    const bool mlsd = useMlsd;
    lwFTPListing listing(mlsd ? lwFTPListing::Format::Mlsd : lwFTPListing::Format::List,
                         kListingLineLimit, kListingEntryLimit, listingLimit);
    bool unknown = false;
    if (ReadListing(mlsd ? "MLSD" : "LIST", listing, unknown)) {
      Report(kListingReceived, std::to_string(listing.Entries().size()));
      return listing.TakeEntries();
    }
    // A server that named MLST in FEAT but does not know MLSD: LIST from now on.
    if (!(mlsd && unknown)) return std::nullopt;
    useMlsd = false;
    error.Clear();
  }
}

bool lwFTPClient::Impl::PutFile(const std::string& localPath, const std::string& remoteName) {
  bytes = 0;
  elapsed = 0;
  if (!FitsOneLine(remoteName, "remote name") || !Connected()) return false;
  LocalFile file(localPath);
  if (!file.IsOpen()) return LocalFailed(localPath + ": " + ErrnoText(errno), "open the local file");
  const auto start = Clock::now();
  lwFTPDataChannel data;
  bool finalReceived = false;
  lwFTPReply first;
  const std::string command = "STOR " + remoteName;
  if (!OpenTransfer(command, data, finalReceived, first)) return false;
  Report(kTransferStarted, remoteName);

  std::vector<char> buffer(kTransferBuffer);
  lwFailure dataFailure;
  std::string dataStep = command + " data";
  uint64_t reported = 0;
  for (;;) {
    const ssize_t got = file.Read(buffer.data(), buffer.size());
    if (got == 0) break;
    if (got < 0) {
      dataFailure = lwFail(lwNetError::LocalFile, localPath + ": " + ErrnoText(errno));
      dataStep = "read the local file";
      break;
    }
    if ((dataFailure = data.Write(std::string_view(buffer.data(), static_cast<size_t>(got))))) break;
    bytes += static_cast<uint64_t>(got);
    ReportProgress(reported);
  }
  if (dataFailure) {
    data.Close();
  } else {
    data.Finish();
  }
  if (!FinishTransfer(command, finalReceived, dataFailure, dataStep)) return false;
  elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  Report(kTransferDone, std::to_string(bytes));
  return true;
}

bool lwFTPClient::Impl::GetFile(const std::string& remoteName) {
  bytes = 0;
  elapsed = 0;
  if (!FitsOneLine(remoteName, "remote name")) return false;
  if (!IsPlainFileName(remoteName))
    return Fail(lwFail(lwNetError::InvalidArgument,
                       "\"" + remoteName + "\" is not a plain file name for the local directory"),
                "local name");
  if (!Connected()) return false;
  PartialFile local;
  if (!local.Create(remoteName))
    return LocalFailed("cannot create a file beside " + remoteName + ": " + ErrnoText(errno),
                       "create the local file");
  const auto start = Clock::now();
  std::optional<uint64_t> announced = RemoteSize(remoteName);
  if (!control->IsOpen()) return false;
  lwFTPDataChannel data;
  bool finalReceived = false;
  lwFTPReply first;
  const std::string command = "RETR " + remoteName;
  if (!OpenTransfer(command, data, finalReceived, first, true)) return false;
  // SIZE is the server's answer about the file itself; the size in the 150 reply is only the
  // fallback when SIZE told nothing.
  if (!announced) announced = lwParseTransferSize(first.FirstLine());
  Report(kTransferStarted, remoteName);

  std::vector<char> buffer(kTransferBuffer);
  lwFailure dataFailure;
  std::string dataStep = command + " data";
  uint64_t reported = 0;
  for (;;) {
    bool ended = false;
    const size_t got = data.Read(buffer.data(), buffer.size(), ended, dataFailure);
    if (ended || dataFailure) break;
    if (announced && bytes + got > *announced) {
      dataFailure = lwFail(lwNetError::MalformedResponse,
                           "more than the " + std::to_string(*announced) + " bytes announced");
      break;
    }
    if (!local.Write(buffer.data(), got)) {
      dataFailure = lwFail(lwNetError::LocalFile, "writing the local file: " + ErrnoText(errno));
      dataStep = "write the local file";
      break;
    }
    bytes += got;
    ReportProgress(reported);
  }
  if (!dataFailure && announced && bytes != *announced)
    dataFailure = lwFail(lwNetError::ClosedEarly,
                         "the data connection ended after " + std::to_string(bytes) + " of the " +
                             std::to_string(*announced) + " bytes announced (" +
                             std::to_string(*announced - bytes) + " missing)");
  if (dataFailure) {
    data.Close();
  } else {
    data.Finish();
  }
  if (!FinishTransfer(command, finalReceived, dataFailure, dataStep)) return false;
  if (!local.Commit(remoteName))
    return LocalFailed(remoteName + ": " + ErrnoText(errno), "put the local file in place");
  elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  Report(kTransferDone, std::to_string(bytes));
  Report(kFileInPlace, remoteName);
  return true;
}

bool lwFTPClient::Impl::Destroy() {
  if (!control || !control->IsOpen()) {
    control.reset();
    return true;
  }
  Report(kLoggingOut, "QUIT");
  lwFTPReply reply;
  const bool said = Expect("QUIT", 2, reply);
  const std::string peer = server.Peer();
  control.reset();
  Report(kDisconnected, peer);
  return said;
}

// ---------------------------------------------------------------------------------------------
// The public calls: each clears the error, runs the step, and turns an exception from a
// dependency (memory, a callback that throws) into the error triple.

namespace {

// Impl is private to lwFTPClient: it reaches this helper as a template parameter.
template <class Impl, class Result, class Body>
Result Guarded(Impl& impl, const char* name, Result failed, Body body) {
  impl.Begin(name);
  try {
    return body();
  } catch (const std::exception& e) {
    impl.error.SetNet(lwFail(lwNetError::ReadFailed, std::string("unexpected failure: ") + e.what()),
                      impl.method);
    if (impl.control) impl.control->Close();
    return failed;
  }
}

}  // namespace

lwFTPClient::lwFTPClient() : impl_(std::make_unique<Impl>()) {}

lwFTPClient::~lwFTPClient() = default;

bool lwFTPClient::RecvTimeout(int milliseconds) {
  if (milliseconds < 1) return false;
  impl_->receiveTimeout = std::chrono::milliseconds(milliseconds);
  if (impl_->control) impl_->control->SetTimeouts(impl_->receiveTimeout, impl_->sendTimeout);
  return true;
}

bool lwFTPClient::SendTimeout(int milliseconds) {
  if (milliseconds < 1) return false;
  impl_->sendTimeout = std::chrono::milliseconds(milliseconds);
  if (impl_->control) impl_->control->SetTimeouts(impl_->receiveTimeout, impl_->sendTimeout);
  return true;
}

bool lwFTPClient::SetListingLimit(size_t bytes) {
  if (bytes < 1) return false;
  impl_->listingLimit = bytes;
  return true;
}

void lwFTPClient::SetConnectTimeout(std::chrono::milliseconds timeout) {
  impl_->connectTimeout = timeout;
}

void lwFTPClient::SetSSLContext(std::shared_ptr<lwSSLContext> context) {
  impl_->tls = std::move(context);
}

bool lwFTPClient::SetCallBack(Callback callback) {
  impl_->callback = std::move(callback);
  return true;
}

bool lwFTPClient::Connect(const std::string& address) {
  return Guarded(*impl_, "Connect", false, [&] { return impl_->Connect(address); });
}

bool lwFTPClient::Login(std::optional<std::string> user, std::optional<std::string> password) {
  return Guarded(*impl_, "Login", false, [&] {
    impl_->secureData = SecureDataChannel;
    return impl_->Connected() && impl_->Login(user.value_or("anonymous"), password.value_or(""));
  });
}

std::optional<std::string> lwFTPClient::GetCurrentDirectory() {
  return Guarded(*impl_, "GetCurrentDirectory", std::optional<std::string>(),
                 [&]() -> std::optional<std::string> {
                   lwFTPReply reply;
                   if (!impl_->Connected() || !impl_->Expect("PWD", 2, reply)) return std::nullopt;
                   auto directory = lwParseQuotedDirectory(reply.FirstLine());
                   if (!directory) {
                     impl_->Fail(lwFail(lwNetError::MalformedResponse, reply.FirstLine()), "PWD");
                   }
                   return directory;
                 });
}

bool lwFTPClient::SetCurrentDirectory(const std::string& directory) {
  return Guarded(*impl_, "SetCurrentDirectory", false,
                 [&] { return impl_->Simple("CWD " + directory); });
}

bool lwFTPClient::SetCurrentDirectory() {
  return Guarded(*impl_, "SetCurrentDirectory", false, [&] { return impl_->Simple("CDUP"); });
}

bool lwFTPClient::CreateDirectory(const std::string& directory) {
  return Guarded(*impl_, "CreateDirectory", false,
                 [&] { return impl_->Simple("MKD " + directory); });
}

bool lwFTPClient::DeleteDirectory(const std::string& directory) {
  return Guarded(*impl_, "DeleteDirectory", false,
                 [&] { return impl_->Simple("RMD " + directory); });
}

bool lwFTPClient::RenameFile(const std::string& from, const std::string& to) {
  return Guarded(*impl_, "RenameFile", false, [&] {
    lwFTPReply reply;
    // Both names are checked before RNFR goes out, so a bad new name sends nothing at all.
    if (!impl_->FitsOneLine(from, "old name") || !impl_->FitsOneLine(to, "new name")) return false;
    return impl_->Connected() && impl_->Expect("RNFR " + from, 3, reply) &&
           impl_->Expect("RNTO " + to, 2, reply);
  });
}

bool lwFTPClient::DeleteFile(const std::string& name) {
  return Guarded(*impl_, "DeleteFile", false, [&] { return impl_->Simple("DELE " + name); });
}

std::optional<std::vector<std::string>> lwFTPClient::Directory() {
  return Guarded(*impl_, "Directory", std::optional<std::vector<std::string>>(),
                 [&] {
                   impl_->passive = PassiveMode;
                   return impl_->Directory();
                 });
}

bool lwFTPClient::PutFile(const std::string& localPath, const std::string& remoteName) {
  return Guarded(*impl_, "PutFile", false, [&] {
    impl_->passive = PassiveMode;
    return impl_->PutFile(localPath, remoteName);
  });
}

bool lwFTPClient::GetFile(const std::string& remoteName) {
  return Guarded(*impl_, "GetFile", false, [&] {
    impl_->passive = PassiveMode;
    return impl_->GetFile(remoteName);
  });
}

uint64_t lwFTPClient::BytesTransferred() const { return impl_->bytes; }

double lwFTPClient::ElapsedTime() const { return impl_->elapsed; }

bool lwFTPClient::Destroy() {
  return Guarded(*impl_, "Destroy", false, [&] { return impl_->Destroy(); });
}

int lwFTPClient::ErrorCode() const { return impl_->error.code; }

std::string lwFTPClient::ErrorMessage() const { return impl_->error.message; }

std::string lwFTPClient::ErrorSource() const { return impl_->error.source; }
