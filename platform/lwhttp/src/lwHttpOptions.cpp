/*
 * Turns the command line into the fields of lwHttpOptions, derives the request method from them
 * and holds the help text. Parse builds two tables over the object's own members, one of setters
 * for options with a value and one of pointers for on/off options, then walks the arguments once
 * and checks the combinations last. The small parsers split and check single values for those
 * setters. No file is opened here: an "@file" value is kept as typed, or as a bare path for -F,
 * and read when the request is built.
 */
#include "lwHttpOptions.h"

#include <cstdlib>
#include <functional>
#include <map>

namespace {

// A number of seconds as curl takes them ("2", "0.5").
bool ParseSeconds(const std::string& text, std::optional<double>& out) {
  // strtod stops at the first character it cannot use, so the whole text was a number only if end
  // reaches the terminator: "2s" stops at 's' and is refused.
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // Empty text needs its own test, as end then already points at the terminator. The upper bound
  // also refuses "inf" and keeps the later conversion to milliseconds small: 1e7 seconds make
  // 1e10, well within int64_t.
  if (text.empty() || *end != '\0' || value < 0 || value > 1e7) return false;
  out = value;
  return true;
}

// "Name: value" (the value may be empty); false for a line without a name.
bool ParseHeader(const std::string& text, std::pair<std::string, std::string>& out) {
  // The first colon splits, so "Host: a:80" gives the value "a:80". Blanks are dropped from the
  // front of the value only.
  const auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string value = text.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
  out = {text.substr(0, colon), value};
  return true;
}

// "name=value", "name=@file", "name=@file;type=text/plain", "name=<file" (its text as a field
// is not offered: '<' is taken as text).
bool ParseFormPart(const std::string& text, lwHttpOptions::FormPart& out) {
  // Only the first '=' splits: "a=b=c" is the field "a" with the text "b=c".
  const auto equals = text.find('=');
  if (equals == std::string::npos || equals == 0) return false;
  out.name = text.substr(0, equals);
  std::string value = text.substr(equals + 1);
  if (!value.empty() && value.front() == '@') {
    out.isFile = true;
    value.erase(0, 1);
    // Looked for in file parts only; in a text part ";type=" stays part of the value.
    // "@a.txt;type=text/plain" leaves type at 5, so out.type becomes "text/plain" (6 is the length
    // of ";type=") and the value is cut to "a.txt". The type must be copied out before the cut.
    const auto type = value.find(";type=");
    if (type != std::string::npos) {
      out.type = value.substr(type + 6);
      value.resize(type);
    }
    // "f=@" names no file and is refused, while "f=" is a valid empty text. By now out is partly
    // filled, so callers pass a local part and keep it only on true.
    if (value.empty()) return false;
  }
  out.value = value;
  return true;
}

}  // namespace

// The order of the tests is the precedence: -X wins over everything, and -I together with -d still
// gives HEAD. hasDataBinary is tested instead of the text, so that --data-binary "" is a POST with
// an empty body.
std::string lwHttpOptions::Method() const {
  if (!method.empty()) return method;
  if (head) return "HEAD";
  if (!uploadFile.empty()) return "PUT";
  if (!data.empty() || hasDataBinary || !form.empty()) return "POST";
  return "GET";
}

// Stops at the first problem, and fields set before it keep their values, so the object is not to
// be used after false. Giving a plain text option twice keeps the last value, while -H, -d and -F
// add to their lists. On success error is left untouched.
bool lwHttpOptions::Parse(const std::vector<std::string>& arguments, std::string& error) {
  using Setter = std::function<bool(const std::string&)>;
  // The setter holds a reference to the member itself, not to a copy, so it may not outlive this
  // object; the tables are local to the call for that reason.
  const auto text = [](std::string& field) { return Setter([&field](const std::string& v) { field = v; return true; }); };
  // Options that take a value, by every name they have.
  const std::map<std::string, Setter> valued = {
      {"-X", text(method)}, {"--request", text(method)},
      {"-H", [this](const std::string& v) { std::pair<std::string, std::string> h; if (!ParseHeader(v, h)) return false; headers.push_back(h); return true; }},
      {"--header", [this](const std::string& v) { std::pair<std::string, std::string> h; if (!ParseHeader(v, h)) return false; headers.push_back(h); return true; }},
      {"-d", [this](const std::string& v) { data.push_back(v); return true; }},
      {"--data", [this](const std::string& v) { data.push_back(v); return true; }},
      {"--data-binary", [this](const std::string& v) { dataBinary = v; hasDataBinary = true; return true; }},
      {"-F", [this](const std::string& v) { FormPart p; if (!ParseFormPart(v, p)) return false; form.push_back(p); return true; }},
      {"--form", [this](const std::string& v) { FormPart p; if (!ParseFormPart(v, p)) return false; form.push_back(p); return true; }},
      {"-T", text(uploadFile)}, {"--upload-file", text(uploadFile)},
      {"-o", text(output)}, {"--output", text(output)},
      {"-C", [this](const std::string& v) { resume = v == "-"; return resume; }},
      {"--continue-at", [this](const std::string& v) { resume = v == "-"; return resume; }},
      {"-u", text(user)}, {"--user", text(user)},
      {"--oauth2-bearer", text(bearer)},
      {"-b", text(cookie)}, {"--cookie", text(cookie)},
      {"-c", text(cookieJar)}, {"--cookie-jar", text(cookieJar)},
      {"-E", text(cert)}, {"--cert", text(cert)}, {"--key", text(key)}, {"--cacert", text(cacert)},
      {"-m", [this](const std::string& v) { return ParseSeconds(v, maxTime); }},
      {"--max-time", [this](const std::string& v) { return ParseSeconds(v, maxTime); }},
      {"--connect-timeout", [this](const std::string& v) { return ParseSeconds(v, connectTimeout); }},
  };
  // These options can only switch a member on; repeating one changes nothing.
  const std::map<std::string, bool*> flags = {
      {"-I", &head}, {"--head", &head}, {"-i", &include}, {"--include", &include},
      {"-L", &location}, {"--location", &location}, {"--location-trusted", &locationTrusted},
      {"--compressed", &compressed}, {"--digest", &digest},
      {"-k", &insecure}, {"--insecure", &insecure}, {"--http1.1", &http11}, {"--http2", &http2},
      {"-f", &fail}, {"--fail", &fail}, {"-s", &silent}, {"--silent", &silent},
      {"-S", &showError}, {"--show-error", &showError}, {"-v", &verbose}, {"--verbose", &verbose},
      {"-h", &help}, {"--help", &help},
  };
  // at() throws for an unknown name, so both callers look the name up in valued first. The name is
  // passed as typed, so the message shows the form that was used.
  const auto take = [&](const std::string& name, const std::string& value) {
    if (valued.at(name)(value)) return true;
    error = "option " + name + ": bad value \"" + value + "\"" +
            (name == "-C" || name == "--continue-at" ? " (only \"-C -\", from where the file ends, is taken)" : "");
    return false;
  };
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A lone "-" is too short to be an option and is taken as the address.
    if (argument.size() < 2 || argument[0] != '-') {
      if (!url.empty()) {
        error = "one address only (\"" + url + "\" and \"" + argument + "\")";
        return false;
      }
      url = argument;
      continue;
    }
    // Long names must match in full and are not split at '=': "--max-time=5" is an unknown option,
    // "--max-time 5" is right.
    if (argument.rfind("--", 0) == 0) {
      if (auto flag = flags.find(argument); flag != flags.end()) {
        *flag->second = true;
      } else if (valued.count(argument)) {
        if (i + 1 >= arguments.size()) {
          error = "option " + argument + " needs a value";
          return false;
        }
        // The next argument is the value even when it starts with '-', which "--continue-at -" and
        // "--upload-file -" depend on. Advancing i keeps the outer loop from reading it again as
        // an option.
        if (!take(argument, arguments[++i])) return false;
      } else {
        error = "unknown option " + argument + " (lwhttp --help lists them)";
        return false;
      }
      continue;
    }
    // Short options, several in one ("-sSL"), the last one's value attached or next.
    for (size_t at = 1; at < argument.size(); ++at) {
      const std::string name = std::string("-") + argument[at];
      if (auto flag = flags.find(name); flag != flags.end()) {
        *flag->second = true;
        continue;
      }
      if (!valued.count(name)) {
        error = "unknown option " + name + " (lwhttp --help lists them)";
        return false;
      }
      // Whatever follows the letter is its value: "-sLofile" sets silent and location, then output
      // to "file". For the last letter at + 1 equals the size, for which substr gives an empty
      // string, and the next argument is used instead.
      std::string value = argument.substr(at + 1);
      if (value.empty()) {
        if (i + 1 >= arguments.size()) {
          error = "option " + name + " needs a value";
          return false;
        }
        value = arguments[++i];
      }
      if (!take(name, value)) return false;
      // The rest of the argument was the value, so its characters must not be read as further
      // options.
      break;
    }
  }
  // Comes before the checks so that "-h" works without an address. The caller must therefore look
  // at help first, since url may be empty although the result is true.
  if (help) return true;
  if (url.empty()) {
    error = "no address given (lwhttp --help lists the options)";
    return false;
  }
  if (resume && output.empty()) {
    error = "-C - needs -o FILE (the file it goes on from)";
    return false;
  }
  // A request has one body, and BodyOf takes the first kind it finds, so a mixture would lose the
  // form without a word.
  if (!form.empty() && (!data.empty() || hasDataBinary)) {
    error = "-F cannot go with -d or --data-binary";
    return false;
  }
  if (http11 && http2) {
    error = "--http1.1 and --http2 cannot go together";
    return false;
  }
  if (digest && user.empty()) {
    error = "--digest needs -u USER:PASSWORD";
    return false;
  }
  // lwHttpRun splits at the first colon and relies on there being one; without it the whole text
  // would end up as the password as well. "name:" passes, with an empty password.
  if (!user.empty() && user.find(':') == std::string::npos) {
    error = "-u needs USER:PASSWORD (lwhttp does not ask for a password)";
    return false;
  }
  return true;
}

// Nothing ties this text to the tables in Parse, so a new option has to be entered in both places.
std::string lwHttpUsage() {
  return "Usage: lwhttp [options] URL\n"
         "An HTTP and HTTPS client on the Loomwire library, with curl's option names.\n"
         "\n"
         "Request:\n"
         "  -X, --request METHOD      the method (GET, HEAD, POST, PUT, PATCH, DELETE, ...)\n"
         "  -H, --header \"NAME: VALUE\" a header field (repeatable)\n"
         "  -d, --data TEXT|@FILE     a url-encoded POST body (repeatable, joined with &)\n"
         "      --data-binary TEXT|@FILE|@-  a POST body as it is (a file streamed; @-: stdin)\n"
         "  -F, --form NAME=VALUE|NAME=@FILE[;type=TYPE]  multipart/form-data (repeatable)\n"
         "  -T, --upload-file FILE|-  PUT the file (streamed; -: standard input)\n"
         "  -I, --head                HEAD, and show the response head\n"
         "  -L, --location            follow redirects\n"
         "      --location-trusted    ... and send credentials to other hosts too\n"
         "      --compressed          ask for gzip, deflate or br, and decode it\n"
         "      --http1.1 | --http2   the HTTP version over TLS (HTTP/2 by ALPN is the default)\n"
         "Response:\n"
         "  -o, --output FILE         write the body to FILE (put in place only when whole)\n"
         "  -C, --continue-at -       resume a cut download into FILE from where it ends\n"
         "  -i, --include             show the response head before the body\n"
         "  -f, --fail                fail (exit 22) on a status of 400 or above\n"
         "Authentication and cookies:\n"
         "  -u, --user USER:PASSWORD  Basic credentials (Digest with --digest)\n"
         "      --digest              answer a Digest challenge (SHA-256 or MD5)\n"
         "      --oauth2-bearer TOKEN an Authorization: Bearer token\n"
         "  -b, --cookie FILE|NAME=VALUE  cookies to send: a cookie file (curl's format) or text\n"
         "  -c, --cookie-jar FILE     write the cookies afterwards (curl's format)\n"
         "TLS:\n"
         "  -E, --cert FILE           client certificate (PEM)\n"
         "      --key FILE            its private key (PEM; default: in the certificate's file)\n"
         "      --cacert FILE         trust these CA certificates as well\n"
         "  -k, --insecure            do not verify the server's certificate\n"
         "Time and output:\n"
         "  -m, --max-time SECONDS    the longest the whole transfer may take\n"
         "      --connect-timeout SECONDS  the longest the connection may take\n"
         "  -s, --silent              no progress bar and no error message\n"
         "  -S, --show-error          with -s, still the error message\n"
         "  -v, --verbose             the request line and the response head on stderr\n"
         "  -h, --help                this text\n"
         "\n"
         "Exit status: 0 on success, else curl's number for the failure (6 name not resolved,\n"
         "7 no connection, 22 HTTP error with -f, 23 write error, 28 timeout, 35 TLS, ...).\n";
}
