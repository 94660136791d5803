// A synchronous FTP and FTPS client (RFC 959, 2228, 2428, 3659, 4217): one control connection,
// a data connection per transfer or listing, binary transfers streamed between file and socket.
//
//   lwFTPClient ftp;
//   ftp.PassiveMode = true;
//   if (!ftp.Connect("ftps://ftp.example.org") || !ftp.Login("user", "secret")) {
//     report(ftp.ErrorCode(), ftp.ErrorMessage());
//   }
//   ftp.PutFile("/tmp/report.pdf", "report.pdf");
//
// Every call that can fail returns false (or an empty optional) and leaves ErrorCode(),
// ErrorMessage() and ErrorSource() on the object; no call throws. A call never waits longer than
// its time-outs: the connect time-out for Connect, RecvTimeout/SendTimeout for every wait
// without progress after it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lwDefaults.h"
#include "lwExport.h"
#include "lwFTPProgress.h"

class lwSSLContext;

// Threads: a client is used by one thread at a time; its progress callback runs on that thread,
// inside the call that reports. Clients on different threads are independent and may share one
// lwSSLContext. The progress callback (SetCallBack) reports the codes of lwFTPProgress.h.
class LW_API lwFTPClient {
 public:
  // The progress codes (lwFTPProgress.h), also as lwFTPClient::kResolving and so on.
  using Progress = lwFTPProgress::Code;  // a progress code
  using enum lwFTPProgress::Code;

  // ErrorCode() of a failure that is not a server reply: an lwNetError number (below 100). A
  // refused command leaves the reply's code (400 to 599) and its text.
  //
  // Connect time-out: from the start of name resolution to the greeting (TLS included).
  static constexpr std::chrono::milliseconds kDefaultConnectTimeout = lw::kDefaultConnectTimeout;
  // The longest wait without progress for a reply, a data connection or transfer bytes.
  static constexpr std::chrono::milliseconds kDefaultTimeout = lw::kDefaultIoTimeout;
  static constexpr size_t kReplyLineLimit = 8192;  // bytes of one reply line
  static constexpr size_t kReplyLinesLimit = 200;  // lines of one multi-line reply
  static constexpr size_t kListingLineLimit = 64 * 1024;  // bytes of one listing line
  static constexpr size_t kListingEntryLimit = 100000;    // entries of one listing
  // The bytes of one whole listing, as received and as kept (SetListingLimit).
  static constexpr size_t kDefaultListingLimit = 64 * 1024 * 1024;

  // Receives (code, value) on the thread that called the operation, inside the operation.
  using Callback = std::function<void(int code, const std::string& value)>;

  lwFTPClient();
  ~lwFTPClient();
  lwFTPClient(const lwFTPClient&) = delete;
  lwFTPClient& operator=(const lwFTPClient&) = delete;

  // true: the client connects to the server for data (EPSV, PASV when EPSV is refused), always
  // to the control connection's peer address whatever the reply names. false: the server
  // connects to the client (EPRT, PORT when EPRT is refused) on the control connection's local
  // address. Read at each transfer.
  bool PassiveMode = false;
  // On an FTPS connection: true protects the data channel too (PROT P), false leaves it in the
  // clear (PROT C). Read at Login. Ignored on plain FTP.
  bool SecureDataChannel = false;

  // Time-outs in milliseconds (at least 1): the longest wait without progress for incoming and
  // outgoing bytes. Not a bound on a whole transfer. False for a value below 1.
  bool RecvTimeout(int milliseconds);
  // The longest wait for the server to take more bytes, as RecvTimeout is for receiving.
  bool SendTimeout(int milliseconds);
  // From the start of name resolution to the greeting, TLS included (kDefaultConnectTimeout).
  void SetConnectTimeout(std::chrono::milliseconds timeout);
  // The most a listing may take, in bytes: both what comes over the data connection and what
  // the entries take in memory. A longer listing fails (BodyTooLarge). False for 0.
  bool SetListingLimit(size_t bytes);
  // The TLS configuration for FTPS; nullptr (the default) means a verifying default one.
  void SetSSLContext(std::shared_ptr<lwSSLContext> context);
  // Installs (or, with an empty function, removes) the progress callback.
  bool SetCallBack(Callback callback);

  // "ftp://host[:port]", "ftps://host[:port]" or a bare "host[:port]" (plain FTP). ftps asks
  // for TLS with AUTH TLS on the control connection (port 21 by default); ftps on port 990
  // starts TLS at once (implicit FTPS). A path in the address is ignored. Reads the greeting.
  bool Connect(const std::string& address);
  // USER and PASS (an absent user is "anonymous", an absent password empty), then on FTPS
  // PBSZ 0 and PROT P or PROT C, then TYPE I and FEAT. When SecureDataChannel asked for PROT P
  // and the server refuses it (or PBSZ), the session ends (QUIT, closed): no data may then go
  // in the clear. The refusal is the error.
  bool Login(std::optional<std::string> user = std::nullopt,
             std::optional<std::string> password = std::nullopt);

  // PWD: the current remote directory, or nothing.
  std::optional<std::string> GetCurrentDirectory();
  // CWD to the directory; without an argument CDUP, to the parent.
  bool SetCurrentDirectory(const std::string& directory);
  // CDUP: to the parent of the current remote directory.
  bool SetCurrentDirectory();
  bool CreateDirectory(const std::string& directory);  // MKD
  bool DeleteDirectory(const std::string& directory);  // RMD
  bool RenameFile(const std::string& from, const std::string& to);  // RNFR, RNTO
  bool DeleteFile(const std::string& name);  // DELE

  // The current remote directory, one printable entry per file or folder: from MLSD
  // ("dir             - 2026-12-18 13:06:19 TEST") when the server offers it, else from LIST
  // (the server's lines). Nothing on failure.
  std::optional<std::vector<std::string>> Directory();

  // Uploads the local file under the remote name (STOR).
  bool PutFile(const std::string& localPath, const std::string& remoteName);
  // Downloads the remote file (RETR) into the current local directory under the same name, by
  // way of a temporary file beside it that replaces an existing file (keeping its permission
  // bits) only once the whole file has arrived: RETR was answered with a preliminary reply (a
  // completion reply at once transferred nothing), the data connection was made, it ended
  // cleanly (with the TLS close notice on a protected channel), and the bytes are as many as
  // the server announced (by SIZE, asked whatever FEAT lists, else in its 150 reply), else
  // ClosedEarly. A failed download leaves the folder as it was. A name holding "/" or "\", and
  // the names "." and "..", are refused.
  //
  // Names and the user name with a CR, LF or NUL are refused (InvalidArgument) before anything
  // is sent; the session goes on. A failure of the local disk is LocalFile.
  bool GetFile(const std::string& remoteName);
  // Of the last transfer: the bytes of the file moved, and the seconds it took (with fractions).
  uint64_t BytesTransferred() const;
  // The seconds from the transfer command to the server's final reply, with fractions.
  double ElapsedTime() const;

  // QUIT (when connected), then the connection closed. True when the server said goodbye.
  bool Destroy();

  // The last call's failure: 0 when it succeeded; the reply code of a refused command or an
  // lwNetError number; the server's reply or the cause; the step ("lwFTPClient::PutFile: STOR").
  int ErrorCode() const;
  // The server's reply or the cause of the last failure; empty after success.
  std::string ErrorMessage() const;
  // The call and step that failed, e.g. "lwFTPClient::PutFile: STOR".
  std::string ErrorSource() const;

 private:
  struct LW_LOCAL Impl;
  std::unique_ptr<Impl> impl_;
};
