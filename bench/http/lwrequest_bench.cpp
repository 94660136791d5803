// The client side of the request benchmarks, on lwHTTPClient::Send:
//
//   lwrequest_bench download <url> <file>        one GET into a file (written beside it,
//                                                renamed when whole)
//   lwrequest_bench upload <url> <file>          one PUT of the file, streamed
//   lwrequest_bench posts <url> <count>          <count> POSTs of a 1 KB JSON body with one
//                                                custom header, on one kept connection
//   lwrequest_bench gets <url> <count>           <count> GETs, on one kept connection
//
// Prints the seconds taken; exits 1 when a request fails or answers other than 2xx, so a
// benchmark never times failures.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lwHTTPClient.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: lwrequest_bench download <url> <file>\n"
               "       lwrequest_bench upload <url> <file>\n"
               "       lwrequest_bench posts <url> <count>\n"
               "       lwrequest_bench gets <url> <count>\n");
  return 2;
}

bool Check(const lwClientResult& result) {
  if (!result) {
    std::fprintf(stderr, "lwrequest_bench: %s: %s\n", result.ErrorSource.c_str(), result.ErrorMessage.c_str());
    return false;
  }
  if (result.Response->StatusCode / 100 != 2) {
    std::fprintf(stderr, "lwrequest_bench: answered %s\n", result.Response->StartLine.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return Usage();
  const std::string mode = argv[1], url = argv[2], third = argv[3];
  lwHTTPClient client;
  client.SetBodyLimit(uint64_t{8} << 30);
  const auto start = std::chrono::steady_clock::now();
  if (mode == "download") {
    lwClientRequest request;
    request.OutputFile = third;
    if (!Check(client.Send(url, request))) return 1;
  } else if (mode == "upload") {
    lwClientRequest request;
    request.Method = "PUT";
    request.Body = lwRequestBody::FromFile(third);
    if (!Check(client.Send(url, request))) return 1;
  } else if (mode == "posts") {
    const long count = std::strtol(third.c_str(), nullptr, 10);
    if (count <= 0) return Usage();
    std::string json = "{\"items\": [";
    while (json.size() < 1000) json += "{\"id\": 12345, \"name\": \"item\"},";
    json += "{}]}";
    lwClientRequest request;
    request.Method = "POST";
    request.Fields = {{"X-Request-Tag", "bench"}};
    request.Body = lwRequestBody::FromString(json, "application/json");
    for (long i = 0; i < count; ++i)
      if (!Check(client.Send(url, request))) return 1;
  } else if (mode == "gets") {
    const long count = std::strtol(third.c_str(), nullptr, 10);
    if (count <= 0) return Usage();
    const lwClientRequest request;
    for (long i = 0; i < count; ++i)
      if (!Check(client.Send(url, request))) return 1;
  } else {
    return Usage();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.3f s\n", seconds);
  return 0;
}
