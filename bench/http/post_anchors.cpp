// The in-process anchors of the POST benchmark: <count> POSTs of the same 1 KB JSON body with
// one custom header on one kept connection, through libcurl's easy interface and through
// cpp-httplib, as a program would write them; and <count> GETs the same way, for the small
// GETs beside lwHTTPClient's.
//
//   post_anchors curl|httplib <host> <port> <path> <count>
//   post_anchors curl-get|httplib-get <host> <port> <path> <count>
//
// Prints the seconds taken; exits 1 when a request fails or answers other than 2xx.
#include <curl/curl.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string Json() {
  std::string json = "{\"items\": [";
  while (json.size() < 1000) json += "{\"id\": 12345, \"name\": \"item\"},";
  return json + "{}]}";
}

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

bool WithCurl(const std::string& url, long count, bool post) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  const std::string body = Json();
  curl_slist* fields = curl_slist_append(nullptr, "Content-Type: application/json");
  fields = curl_slist_append(fields, "X-Request-Tag: bench");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  if (post) {
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, fields);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  bool ok = true;
  for (long i = 0; i < count && ok; ++i) {
    long status = 0;
    ok = curl_easy_perform(curl) == CURLE_OK &&
         curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status / 100 == 2;
  }
  curl_slist_free_all(fields);
  curl_easy_cleanup(curl);
  return ok;
}

bool WithHttplib(const std::string& host, int port, const std::string& path, long count, bool post) {
  httplib::Client client(host, port);
  client.set_keep_alive(true);
  // cpp-httplib writes a request's head and body apart: without TCP_NODELAY each POST waits
  // for the server's delayed acknowledgement (about 40 ms), which would time the kernel.
  client.set_tcp_nodelay(true);
  const std::string body = Json();
  const httplib::Headers fields = {{"X-Request-Tag", "bench"}};
  for (long i = 0; i < count; ++i) {
    auto result = post ? client.Post(path, fields, body, "application/json") : client.Get(path);
    if (!result || result->status / 100 != 2) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: post_anchors curl|httplib|curl-get|httplib-get <host> <port> <path> <count>\n");
    return 2;
  }
  const std::string which = argv[1], host = argv[2], path = argv[4];
  const int port = std::atoi(argv[3]);
  const long count = std::strtol(argv[5], nullptr, 10);
  const auto start = std::chrono::steady_clock::now();
  const bool post = which.find("-get") == std::string::npos;
  const bool ok = which.starts_with("curl")
                      ? WithCurl("http://" + host + ":" + std::to_string(port) + path, count, post)
                      : WithHttplib(host, port, path, count, post);
  if (!ok) {
    std::fprintf(stderr, "post_anchors: a request failed\n");
    return 1;
  }
  std::printf("%.3f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return 0;
}
