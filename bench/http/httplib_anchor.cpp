// An in-memory anchor for the big-body benchmark: cpp-httplib's client fetching one URL into
// its response's std::string body.
//
//   httplib_anchor <url> [<ca file>]
//
// Prints the body's size; exits 1 when the fetch fails or answers other than 200.
#include <httplib.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: httplib_anchor <url> [<ca file>]\n");
    return 2;
  }
  // "scheme://host:port" for the client, the rest as the path.
  const std::string url = argv[1];
  const auto hostStart = url.find("://");
  const auto pathStart = hostStart == std::string::npos ? hostStart : url.find('/', hostStart + 3);
  if (pathStart == std::string::npos) {
    std::fprintf(stderr, "httplib_anchor: %s has no path\n", argv[1]);
    return 2;
  }
  httplib::Client client(url.substr(0, pathStart));
  if (argc == 3) client.set_ca_cert_path(argv[2]);
  client.set_read_timeout(30, 0);
  const auto response = client.Get(url.substr(pathStart).c_str());
  if (!response || response->status != 200) {
    std::fprintf(stderr, "httplib_anchor: %s\n",
                 response ? std::to_string(response->status).c_str()
                          : httplib::to_string(response.error()).c_str());
    return 1;
  }
  std::printf("bytes %zu\n", response->body.size());
  return 0;
}
