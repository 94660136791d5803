// The command line of lwhttp: curl's option names, for what the library offers.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct lwHttpOptions {
  struct FormPart {
    std::string name, value;  // value: text, or a file's path when isFile
    bool isFile = false;
    std::string type;  // ";type=..." of a file part
  };

  std::string url;
  std::string method;  // -X; empty: from the other options (GET, HEAD, POST, PUT)
  std::vector<std::pair<std::string, std::string>> headers;  // -H
  std::vector<std::string> data;  // -d, each "text" or "@file" (CR and LF of a file dropped)
  std::string dataBinary;         // --data-binary "text" or "@file" ("@-": standard input)
  bool hasDataBinary = false;
  std::vector<FormPart> form;  // -F
  std::string uploadFile;      // -T ("-": standard input)
  std::string output;          // -o
  bool resume = false;         // -C -
  bool head = false;           // -I
  bool include = false;        // -i
  bool location = false;       // -L
  bool locationTrusted = false;
  bool compressed = false;
  std::string user;  // -u user:password
  bool digest = false;
  std::string bearer;  // --oauth2-bearer
  std::string cookie;     // -b: a file, or "name=value; ..." sent as it is
  std::string cookieJar;  // -c
  std::string cert, key, cacert;
  bool insecure = false;  // -k
  bool http11 = false, http2 = false;
  std::optional<double> maxTime, connectTimeout;  // seconds
  bool fail = false, silent = false, showError = false, verbose = false;
  bool help = false;

  // Reads the arguments after the program name. False with `error` set on a bad command line.
  bool Parse(const std::vector<std::string>& arguments, std::string& error);
  // The method the request goes with.
  std::string Method() const;
};

// The text of --help.
std::string lwHttpUsage();
