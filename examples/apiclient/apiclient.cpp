// apiclient: calls a JSON API with a Bearer token, then downloads a file with a progress line,
// with Loomwire's request API (lwHTTPClient::Send).
//
//   usage: apiclient <base address> <token> <download path> <file>
//   e.g.   apiclient http://127.0.0.1:8080 demo-token /size/64m download.bin
//
// A program of its own, built against an installed Loomwire (find_package or pkg-config).
#include <lwHTTPClient.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: apiclient <base address> <token> <download path> <file>\n");
    return EXIT_FAILURE;
  }
  const std::string base = argv[1];

  lwHTTPClient client;
  // Every request of this client asks for JSON and carries the token.
  client.SetDefaultField("Accept", "application/json");
  lwCredentials token;
  token.scheme = lwCredentials::Scheme::Bearer;
  token.token = argv[2];
  client.SetCredentials(token);

  // 1. The JSON API: the result carries the response, or its own error.
  const lwClientResult who = client.Send(base + "/api/whoami", lwClientRequest{});
  if (!who) {
    std::fprintf(stderr, "Error: %s (%s)\n", who.ErrorMessage.c_str(), who.ErrorSource.c_str());
    return EXIT_FAILURE;
  }
  std::printf("%d %s: %s", who.Response->StatusCode, who.Response->ContentType().c_str(),
              who.Response->Content.c_str());
  if (who.Response->StatusCode != 200) return EXIT_FAILURE;

  // 2. A download straight to a file (put in place only once it is whole), with progress.
  lwClientRequest download;
  download.OutputFile = argv[4];
  download.FailOnError = true;
  download.Progress = [](const lwTransferProgress& progress) {
    if (progress.receiveTotal && *progress.receiveTotal > 0)
      std::fprintf(stderr, "\r%3d%% of %llu bytes",
                   static_cast<int>(100 * progress.received / *progress.receiveTotal),
                   static_cast<unsigned long long>(*progress.receiveTotal));
    return true;  // false would stop the transfer
  };
  const lwClientResult saved = client.Send(base + argv[3], download);
  std::fprintf(stderr, "\n");
  if (!saved) {
    std::fprintf(stderr, "Error: %s (%s)\n", saved.ErrorMessage.c_str(), saved.ErrorSource.c_str());
    return EXIT_FAILURE;
  }
  std::printf("saved %s (status %d)\n", argv[4], saved.Response->StatusCode);
  return EXIT_SUCCESS;
}
