// fetchstatus: fetches one page with Loomwire's HTTP client and prints its status line.
//
//   usage: fetchstatus <address>      e.g. fetchstatus http://127.0.0.1:8080/
//
// A program of its own, built against an installed Loomwire (find_package or pkg-config).
#include <lwHTTPClient.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fetchstatus <address>\n  e.g. fetchstatus http://127.0.0.1:8080/\n");
    return EXIT_FAILURE;
  }

  lwHTTPClient client;
  auto response = client.Execute(argv[1]);
  if (!response) {
    std::fprintf(stderr, "Error: %s (%s)\n", client.ErrorMessage().c_str(),
                 client.ErrorSource().c_str());
    return EXIT_FAILURE;
  }

  std::printf("%d %s\n", response->StatusCode, response->StartLine.c_str());
  std::printf("%zu bytes of %s\n", response->Content.size(), response->ContentType().c_str());
  return EXIT_SUCCESS;
}
