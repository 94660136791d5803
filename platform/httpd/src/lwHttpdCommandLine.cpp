// Parsing of lwhttpd's options; every value is checked here so the server gets only sane ones.
#include "lwHttpdCommandLine.h"

#include <charconv>
#include <cstdint>

namespace {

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
  std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  auto port = WholeNumber(text.substr(colon + 1), 0, 65535);
  if (host.empty() || !port) return false;
  options.host = host;
  options.port = static_cast<uint16_t>(*port);
  return true;
}

}  // namespace

bool lwHttpdCommandLine::Parse(const std::vector<std::string>& arguments, std::string& error) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    if (option == "--help" || option == "-h") {
      help = true;
      continue;
    }
    if (option.rfind("--", 0) != 0) {
      error = "unexpected argument '" + option + "'";
      return false;
    }
    if (i + 1 >= arguments.size()) {
      error = option + " needs a value";
      return false;
    }
    const std::string& value = arguments[++i];
    if (option == "--root") {
      server.root = value;
    } else if (option == "--listen") {
      if (!ParseListen(value, server)) {
        error = "--listen takes HOST:PORT (port 0 to 65535), not '" + value + "'";
        return false;
      }
    } else if (option == "--tls-cert") {
      server.tlsCertFile = value;
    } else if (option == "--tls-key") {
      server.tlsKeyFile = value;
    } else if (option == "--plugin") {
      plugins.push_back({value, {}});
    } else if (option == "--settings") {
      if (plugins.empty() || !plugins.back().settingsFile.empty()) {
        error = "--settings " + value + " must follow the --plugin it belongs to (one per plug-in)";
        return false;
      }
      plugins.back().settingsFile = value;
    } else if (option == "--workers") {
      auto workers = WholeNumber(value, 1, 1024);
      if (!workers) {
        error = "--workers takes a number from 1 to 1024, not '" + value + "'";
        return false;
      }
      server.workers = static_cast<int>(*workers);
    } else if (option == "--io-threads") {
      auto threads = WholeNumber(value, 1, 1024);
      if (!threads) {
        error = "--io-threads takes a number from 1 to 1024, not '" + value + "'";
        return false;
      }
      server.ioThreads = static_cast<int>(*threads);
    } else if (option == "--queue") {
      auto queue = WholeNumber(value, 0, 1000000);
      if (!queue) {
        error = "--queue takes a number from 0 to 1000000, not '" + value + "'";
        return false;
      }
      server.queueLimit = static_cast<std::size_t>(*queue);
    } else if (option == "--max-connections") {
      auto limit = WholeNumber(value, 1, 1000000);
      if (!limit) {
        error = "--max-connections takes a number from 1 to 1000000, not '" + value + "'";
        return false;
      }
      server.maxConnections = static_cast<int>(*limit);
    } else if (option == "--max-per-address") {
      auto limit = WholeNumber(value, 0, 1000000);
      if (!limit) {
        error = "--max-per-address takes a number from 0 (no limit) to 1000000, not '" + value + "'";
        return false;
      }
      server.maxConnectionsPerAddress = static_cast<int>(*limit);
    } else if (option == "--max-streams") {
      auto streams = WholeNumber(value, 1, 100000);
      if (!streams) {
        error = "--max-streams takes a number from 1 to 100000, not '" + value + "'";
        return false;
      }
      server.maxStreamsPerConnection = static_cast<uint32_t>(*streams);
    } else if (option == "--stop-grace") {
      auto grace = WholeNumber(value, 0, 24LL * 3600 * 1000);
      if (!grace) {
        error = "--stop-grace takes milliseconds, not '" + value + "'";
        return false;
      }
      server.stopGrace = std::chrono::milliseconds(*grace);
    } else if (option == "--write-timeout") {
      auto timeout = WholeNumber(value, 1, 24LL * 3600 * 1000);
      if (!timeout) {
        error = "--write-timeout takes milliseconds (at least 1), not '" + value + "'";
        return false;
      }
      server.writeTimeout = std::chrono::milliseconds(*timeout);
    } else if (option == "--read-timeout") {
      auto timeout = WholeNumber(value, 1, 24LL * 3600 * 1000);
      if (!timeout) {
        error = "--read-timeout takes milliseconds (at least 1), not '" + value + "'";
        return false;
      }
      server.readTimeout = std::chrono::milliseconds(*timeout);
    } else if (option == "--ready-file") {
      readyFile = value;
    } else {
      error = "unknown option " + option;
      return false;
    }
  }
  if (server.tlsCertFile.empty() != server.tlsKeyFile.empty()) {
    error = "--tls-cert and --tls-key go together";
    return false;
  }
  return true;
}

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
         "  --help                this text\n"
         "\n"
         "e.g. lwhttpd --root sandbox/www --listen 127.0.0.1:0 --plugin libwebcheckout.so --settings webcheckout.settings\n"
         "SIGINT or SIGTERM stops it: no new connections, running requests have the grace time to\n"
         "finish, then the rest are closed and plug-ins unload once the last entry point has\n"
         "returned; a second signal ends it at once, without the unload.\n";
}
