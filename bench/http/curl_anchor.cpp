// An in-memory anchor for the big-body benchmark: libcurl fetching one URL into a std::string,
// as a program that needs the body in memory would use it.
//
//   curl_anchor <url> [<ca file>]
//
// Prints the body's size; exits 1 when the fetch fails or answers other than 200.
#include <curl/curl.h>

#include <cstdio>
#include <string>

namespace {

size_t Append(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: curl_anchor <url> [<ca file>]\n");
    return 2;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, argv[1]);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  if (argc == 3) curl_easy_setopt(curl, CURLOPT_CAINFO, argv[2]);
  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  curl_global_cleanup();
  if (result != CURLE_OK || status != 200) {
    std::fprintf(stderr, "curl_anchor: %s (status %ld)\n", curl_easy_strerror(result), status);
    return 1;
  }
  std::printf("bytes %zu\n", body.size());
  return 0;
}
