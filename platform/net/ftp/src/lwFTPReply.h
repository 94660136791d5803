// One FTP server reply (RFC 959 section 4.2) and the fields the client reads out of reply texts:
// the passive port of PASV and EPSV, the directory of PWD, the feature list of FEAT, the file
// size of SIZE and of a transfer's 150 reply.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lw::detail {

struct lwFTPReply {
  int code = 0;                    // 100 to 599
  std::vector<std::string> lines;  // as received, without CR LF; the first and last carry the code

  // The reply's first digit says what kind of answer it is.
  bool IsPreliminary() const { return code / 100 == 1; }   // 1yz: another reply follows
  bool IsCompletion() const { return code / 100 == 2; }    // 2yz: done
  bool IsIntermediate() const { return code / 100 == 3; }  // 3yz: send the next command
  bool IsTransientError() const { return code / 100 == 4; }
  bool IsPermanentError() const { return code / 100 == 5; }
  bool IsError() const { return code >= 400; }

  // The lines joined by line feeds ("257 \"/\" is the current directory").
  std::string Text() const;
  // The first line: enough for progress reports and most error messages.
  const std::string& FirstLine() const;
};

// The port of a PASV reply "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)". RFC 1123 4.1.2.6:
// the six numbers may stand anywhere in the text, with or without parentheses. The address
// they name is checked for form but not used: data always goes to the control peer.
std::optional<uint16_t> lwParsePasvPort(std::string_view text);

// The port of an EPSV reply "229 Entering Extended Passive Mode (|||6446|)" (RFC 2428): four
// equal delimiters around an empty protocol and address and the port.
std::optional<uint16_t> lwParseEpsvPort(std::string_view text);

// The directory of a 257 reply: the text between the first pair of quotes, with doubled quotes
// standing for one (RFC 959 appendix II).
std::optional<std::string> lwParseQuotedDirectory(std::string_view text);

// The features of a 211 FEAT reply (RFC 2389): the first word of each middle line, upper-cased
// ("MLST", "EPSV", "UTF8").
std::set<std::string> lwParseFeatures(const lwFTPReply& reply);

// The size of a 213 SIZE reply (RFC 3659 section 4): "213 1048576", nothing else on the line.
std::optional<uint64_t> lwParseSizeReply(const lwFTPReply& reply);

// The size a 150 reply to RETR announces, as many servers write it: "150 Opening BINARY mode
// data connection for big.bin (1048576 bytes)." The last "(<digits> bytes)" of the first line
// counts ("byte" and any letter case too); nothing when there is none.
std::optional<uint64_t> lwParseTransferSize(std::string_view firstLine);

}  // namespace lw::detail
