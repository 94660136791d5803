// Parsing of lwhttpd's options; every value is checked here so the server gets only sane ones.
#include "lwHttpdCommandLine.h"

#include <charconv>
#include <cstdint>

#include "lwSettingsFile.h"

namespace {

// The whole text must be one number. from_chars takes no leading blank or plus sign, stops at the
// first foreign character and reports overflow, so "", " 80", "+80" and "80x" all give nullopt.
// "-1" does parse and is then refused by the range when `low` is 0 or more.
std::optional<long long> WholeNumber(const std::string& text, long long low, long long high) {
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

// "127.0.0.1:8080", "localhost:0", "[::1]:8443".
bool ParseListen(const std::string& text, lwServerOptions& options) {
  // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:8443"
  // splits into "[::1]" and "8443". A text without a host, such as ":8080", is refused.
  std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string host = text.substr(0, colon);
  // The brackets only set an IPv6 host apart from its port and are not part of the address, so
  // "[::1]" is stored as "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  auto port = WholeNumber(text.substr(colon + 1), 0, 65535);
  // The host is tested again because "[]" becomes empty once its brackets are gone. `options` is
  // written only after both parts have passed, so a refused text leaves the earlier address in
  // place.
  if (host.empty() || !port) return false;
  options.host = host;
  options.port = static_cast<uint16_t>(*port);
  return true;
}

}  // namespace

namespace {

// Options that take no value on the command line; in a configuration file they take "yes" or
// "no".
bool IsSwitch(const std::string& name) { return name == "proxy-protocol"; }

// The names a configuration file may set: every option but --help and --config.
const std::vector<std::string>& ConfigNames() {
  // Keep this list in step with the branches of Apply: a name listed here without a branch there
  // ends in the "unknown option" error.
  static const std::vector<std::string> names = {
      "root", "listen", "tls-cert", "tls-key", "plugin", "settings", "workers", "io-threads", "queue",
      "max-connections", "max-per-address", "max-streams", "stop-grace", "write-timeout", "read-timeout", "ready-file",
      "access-log", "proxy-protocol", "trusted-proxy", "health", "metrics-listen"};
  return names;
}

// Parses into a throwaway object, so that checking the metrics address cannot overwrite the host
// and port of the main listener.
bool CheckHostPort(const std::string& text) {
  lwServerOptions probe;
  return ParseListen(text, probe);
}

}  // namespace

// One option by its name without the dashes; `fromFile` for a configuration file's line.
bool lwHttpdCommandLine::Apply(const std::string& name, const std::string& value, bool fromFile,
                               std::string& error) {
  // The error messages of branches that serve two options use this, so that they name the one
  // actually given.
  const std::string option = "--" + name;
  if (name == "root") {
    server.root = value;
  } else if (name == "listen") {
    if (!ParseListen(value, server)) {
      error = "--listen takes HOST:PORT (port 0 to 65535), not '" + value + "'";
      return false;
    }
  } else if (name == "tls-cert") {
    // File names are stored as given and not opened here. Whether certificate and key come as a
    // pair can be judged only after the file and all flags are read, at the end of Parse.
    server.tlsCertFile = value;
  } else if (name == "tls-key") {
    server.tlsKeyFile = value;
  } else if (name == "plugin") {
    // Plug-ins named on the command line replace those of the configuration file.
    if (!fromFile && !pluginsFromFlags_) plugins.clear();
    // Only the first --plugin flag clears the list, later ones add to it. With a and b from the
    // configuration file, "--plugin c --plugin d" leaves c and d.
    if (!fromFile) pluginsFromFlags_ = true;
    plugins.push_back({value, {}});
  } else if (name == "settings") {
    // Settings go to the plug-in added last, so the order of options matters. A settings file
    // already set there means a second one for the same plug-in: "--plugin a --settings s
    // --settings t" is refused at t.
    if (plugins.empty() || !plugins.back().settingsFile.empty()) {
      error = "--settings " + value + " must follow the --plugin it belongs to (one per plug-in)";
      return false;
    }
    plugins.back().settingsFile = value;
  } else if (name == "workers" || name == "io-threads") {
    // The upper bound also keeps the later cast to int from losing anything; the other numeric
    // options rely on their ranges in the same way.
    auto number = WholeNumber(value, 1, 1024);
    if (!number) {
      error = option + " takes a number from 1 to 1024, not '" + value + "'";
      return false;
    }
    (name == "workers" ? server.workers : server.ioThreads) = static_cast<int>(*number);
  } else if (name == "queue") {
    auto queue = WholeNumber(value, 0, 1000000);
    if (!queue) {
      error = "--queue takes a number from 0 to 1000000, not '" + value + "'";
      return false;
    }
    server.queueLimit = static_cast<std::size_t>(*queue);
  } else if (name == "max-connections") {
    auto limit = WholeNumber(value, 1, 1000000);
    if (!limit) {
      error = "--max-connections takes a number from 1 to 1000000, not '" + value + "'";
      return false;
    }
    server.maxConnections = static_cast<int>(*limit);
  } else if (name == "max-per-address") {
    auto limit = WholeNumber(value, 0, 1000000);
    if (!limit) {
      error = "--max-per-address takes a number from 0 (no limit) to 1000000, not '" + value + "'";
      return false;
    }
    server.maxConnectionsPerAddress = static_cast<int>(*limit);
  } else if (name == "max-streams") {
    auto streams = WholeNumber(value, 1, 100000);
    if (!streams) {
      error = "--max-streams takes a number from 1 to 100000, not '" + value + "'";
      return false;
    }
    server.maxStreamsPerConnection = static_cast<uint32_t>(*streams);
  } else if (name == "stop-grace") {
    // At most one day, 86400000 ms. Zero is accepted here, unlike for the two timeouts below,
    // which start at 1.
    auto grace = WholeNumber(value, 0, 24LL * 3600 * 1000);
    if (!grace) {
      error = "--stop-grace takes milliseconds, not '" + value + "'";
      return false;
    }
    server.stopGrace = std::chrono::milliseconds(*grace);
  } else if (name == "write-timeout" || name == "read-timeout") {
    auto timeout = WholeNumber(value, 1, 24LL * 3600 * 1000);
    if (!timeout) {
      error = option + " takes milliseconds (at least 1), not '" + value + "'";
      return false;
    }
    (name == "write-timeout" ? server.writeTimeout : server.readTimeout) = std::chrono::milliseconds(*timeout);
  } else if (name == "ready-file") {
    readyFile = value;
  } else if (name == "access-log") {
    server.accessLogFile = value;
  } else if (name == "proxy-protocol") {
    // Parse passes "yes" for the flag, so only a configuration file's line can fail here; that is
    // why the message names the option without dashes.
    if (value != "yes" && value != "no") {
      error = "proxy-protocol takes yes or no, not '" + value + "'";
      return false;
    }
    server.proxyProtocol = value == "yes";
  } else if (name == "trusted-proxy") {
    // The same rule as for plug-ins: the first flag drops the file's addresses. It runs before the
    // value is split, so the addresses within one value do not clear each other.
    if (!fromFile && !trustedFromFlags_) server.trustedProxies.clear();
    if (!fromFile) trustedFromFlags_ = true;
    // A configuration file names them all on its one line, separated by commas or blanks.
    std::size_t at = 0;
    // For "a, b" the first round takes "a" up to the comma at 1, the second finds the blank at 2
    // and gets an empty piece, which is skipped, and the third takes "b" to the end. Doubled or
    // trailing separators thus add nothing.
    while (at < value.size()) {
      std::size_t next = value.find_first_of(", \t", at);
      std::string one = value.substr(at, next == std::string::npos ? std::string::npos : next - at);
      // Each is checked by the server as it starts.
      if (!one.empty()) server.trustedProxies.push_back(one);
      if (next == std::string::npos) break;
      at = next + 1;
    }
  } else if (name == "health") {
    // The empty test must come first, as front() may not be called on an empty string.
    if (value.empty() || value.front() != '/') {
      error = "--health takes a path that starts with '/', not '" + value + "'";
      return false;
    }
    server.healthPath = value;
  } else if (name == "metrics-listen") {
    if (!CheckHostPort(value)) {
      error = "--metrics-listen takes HOST:PORT (port 0 to 65535), not '" + value + "'";
      return false;
    }
    server.metricsListen = value;
  } else {
    // Parse does not check names itself, so a mistyped flag that has a value after it is caught
    // here.
    error = "unknown option " + option;
    return false;
  }
  return true;
}

// Feeds each pair through Apply as if it were an option, marked as coming from the file so that
// later flags can replace its lists. It stops at the first refused pair; those before it stay
// applied.
bool lwHttpdCommandLine::ReadConfig(const std::string& file, std::string& error) {
  lwSettingsFile config;
  if (!config.Read(file, ConfigNames())) {
    error = config.ErrorMessage();
    return false;
  }
  for (const auto& [name, value] : config.Pairs()) {
    if (!Apply(name, value, true, error)) {
      // Apply's message does not say where the value came from, so the file's name is put in
      // front.
      error = file + ": " + error;
      return false;
    }
  }
  return true;
}

// Meant for one call on a fresh object: `configFile` and the two FromFlags_ marks are not reset,
// so a second call would refuse --config and add to the lists instead of replacing them.
bool lwHttpdCommandLine::Parse(const std::vector<std::string>& arguments, std::string& error) {
  // The configuration file first, wherever --config stands: every flag then wins over it.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != "--config") continue;
    if (i + 1 >= arguments.size()) {
      error = "--config needs a value";
      return false;
    }
    // A name already stored is the sign that --config was met before.
    if (!configFile.empty()) {
      error = "--config may be given once";
      return false;
    }
    configFile = arguments[i + 1];
    if (!ReadConfig(configFile, error)) return false;
  }
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    // Help only sets a mark and the loop goes on, so a bad option elsewhere on the line still
    // makes Parse fail.
    if (option == "--help" || option == "-h") {
      help = true;
      continue;
    }
    // True only for a prefix at position 0, so a bare word or a single-dash option other than -h
    // is refused.
    if (option.rfind("--", 0) != 0) {
      error = "unexpected argument '" + option + "'";
      return false;
    }
    const std::string name = option.substr(2);
    // A switch takes no value, so the index stays put and the next argument is read as an option
    // of its own.
    if (IsSwitch(name)) {
      if (!Apply(name, "yes", false, error)) return false;
      continue;
    }
    if (i + 1 >= arguments.size()) {
      error = option + " needs a value";
      return false;
    }
    // Moving the index here consumes the value, so in this pass a value that begins with dashes is
    // not mistaken for an option.
    const std::string& value = arguments[++i];
    if (name == "config") continue;  // read above
    if (!Apply(name, value, false, error)) return false;
  }
  // True when exactly one of the two is empty. As the check runs on the merged result, a
  // certificate from the file and a key from a flag make a valid pair.
  if (server.tlsCertFile.empty() != server.tlsKeyFile.empty()) {
    error = "--tls-cert and --tls-key go together";
    return false;
  }
  // This too looks at the merged result: the switch may stand in the file and the addresses on the
  // command line.
  if (server.proxyProtocol && server.trustedProxies.empty()) {
    error = "--proxy-protocol needs --trusted-proxy: the balancers whose headers are believed";
    return false;
  }
  return true;
}

// The defaults and ranges below are plain text, not taken from lwServerOptions or Apply, so a
// change there must be repeated here.
std::string lwHttpdUsage() {
  return "usage: lwhttpd [options]\n"
         "Serves files from a root folder, /viewsource?FILE and the /prg/NAME entry points of plug-ins.\n"
         "\n"
         "  --root DIR            document root (default: the current folder)\n"
         "  --listen HOST:PORT    address to listen on (default 127.0.0.1:8080; IPv6 in brackets,\n"
         "                        [::1]:8080; port 0 takes a free port)\n"
         "  --tls-cert FILE       certificate chain (PEM); with --tls-key the server speaks HTTPS,\n"
         "                        HTTP/2 to clients that offer it (ALPN h2) and HTTP/1.1 to the rest\n"
         "  --tls-key FILE        private key (PEM) of the certificate\n"
         "  --plugin FILE         plug-in library to load (repeatable)\n"
         "  --settings FILE       settings file (name = value lines) of the --plugin before it\n"
         "  --workers N           entry points that run at once (default 4)\n"
         "  --io-threads N        threads that serve connections and files (default: one per core)\n"
         "  --queue N             entry-point requests that may wait for a worker (default 256);\n"
         "                        beyond them the answer is 503 with Retry-After\n"
         "  --max-connections N   open connections (default 1024); at the limit the longest-idle\n"
         "                        one is closed for a newcomer\n"
         "  --max-per-address N   open connections of one client address (default 512, 0: no limit)\n"
         "  --max-streams N       HTTP/2 requests one connection may have open at once (default 100)\n"
         "  --read-timeout MS     time to receive one request, in milliseconds (default 10000)\n"
         "  --write-timeout MS    longest wait for a client to take more of an answer (default 30000)\n"
         "  --stop-grace MS       at a stop, time for running requests to finish (default 10000)\n"
         "  --ready-file FILE     once listening, write {\"port\": N, \"address\": \"...\"} to FILE\n"
         "  --access-log FILE     append the access log to FILE (default: standard output);\n"
         "                        SIGUSR1 reopens it after a rotation\n"
         "  --proxy-protocol      every connection starts with a PROXY header (v1 or v2) from a\n"
         "                        --trusted-proxy, naming the client; others are closed\n"
         "  --trusted-proxy ADDRESS[/BITS]\n"
         "                        a balancer whose PROXY header, X-Forwarded-For and\n"
         "                        X-Forwarded-Proto are believed (repeatable)\n"
         "  --health PATH         answer PATH with 200, and 503 once a stop begins; a stop then\n"
         "                        keeps answering for the grace time so balancers drain it\n"
         "  --metrics-listen HOST:PORT\n"
         "                        serve GET /metrics (Prometheus text format) there (default: off)\n"
         "  --config FILE         read options from FILE, one 'name = value' a line (names as the\n"
         "                        options without '--'; proxy-protocol = yes; trusted-proxy lists\n"
         "                        them all); flags win over it\n"
         "  --help                this text\n"
         "\n"
         "e.g. lwhttpd --root sandbox/www --listen 127.0.0.1:0 --plugin libwebcheckout.so --settings webcheckout.settings\n"
         "SIGINT or SIGTERM stops it: no new connections, running requests have the grace time to\n"
         "finish, then the rest are closed and plug-ins unload once the last entry point has\n"
         "returned; a second signal ends it at once, without the unload.\n"
         "SIGHUP loads the TLS certificate and key again (new connections get them; a file that\n"
         "does not load is refused and the old one kept). Under systemd it reports READY, STOPPING\n"
         "and STATUS on NOTIFY_SOCKET and serves a socket passed with LISTEN_FDS.\n";
}
