// The progress codes of lwFTPClient, in a header of their own so that the library's FTP
// channels report them without the client's header.
#pragma once

// The codes of the progress callback (SetCallBack). The routine steps of a session use 12050 to
// 12072; a server's error reply and a failure use codes outside that range.
//
//   code   step                                     value
//   12050  resolving the host name                  the host
//   12051  connecting                               "address:port" being tried
//   12052  connected                                "address:port" of the server
//   12053  TLS handshake started                    "control" or "data"
//   12054  TLS handshake done                       "TLSv1.3 TLS_AES_256_GCM_SHA384" (version, cipher)
//   12055  TLS session resumed on the data channel  "yes" or "no"
//   12056  greeting received                        the greeting's first line
//   12057  command sent                             the command line ("PASS ***" for the password)
//   12058  reply received                           the reply's first line
//   12059  logged in                                the user name
//   12060  passive data address                     "address:port" to connect to
//   12061  waiting for the server to connect        "address:port" listened on (active mode)
//   12062  data connection open                     "address:port" of the peer
//   12063  transfer started                         the remote name
//   12064  transfer progress                        the bytes so far (every 256 KiB at most)
//   12065  transfer done                            the bytes in all
//   12066  data connection closed                   "data"
//   12067  listing received                         the number of entries
//   12068  downloaded file in place                 the local path
//   12069  (reserved)
//   12070  logging out                              "QUIT"
//   12071  disconnected                             the server "address:port"
//   12072  (reserved)
//   12090  the server refused a command (4yz, 5yz)  the reply's first line
//   12091  a failure of the client's own            ErrorMessage()
struct lwFTPProgress {
  // The progress codes, by the step they report (the table of lwFTPProgress.h).
  enum Code : int {
    kResolving = 12050,
    kConnecting = 12051,
    kConnected = 12052,
    kTlsStarted = 12053,
    kTlsDone = 12054,
    kTlsResumed = 12055,
    kGreeting = 12056,
    kCommandSent = 12057,
    kReplyReceived = 12058,
    kLoggedIn = 12059,
    kPassiveAddress = 12060,
    kWaitingForServer = 12061,
    kDataOpen = 12062,
    kTransferStarted = 12063,
    kTransferProgress = 12064,
    kTransferDone = 12065,
    kDataClosed = 12066,
    kListingReceived = 12067,
    kFileInPlace = 12068,
    kLoggingOut = 12070,
    kDisconnected = 12071,
    kFirstRoutine = 12050,
    kLastRoutine = 12072,
    kServerRefused = 12090,
    kFailure = 12091,
  };
};
