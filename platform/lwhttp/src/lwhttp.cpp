// lwhttp: a command-line HTTP and HTTPS client on the Loomwire library, with curl's option
// names (lwhttp --help).
#include <cstdio>
#include <string>
#include <vector>

#include "lwHttpOptions.h"
#include "lwHttpRun.h"

int main(int argc, char** argv) {
  lwHttpOptions options;
  std::string error;
  if (!options.Parse(std::vector<std::string>(argv + 1, argv + argc), error)) {
    std::fprintf(stderr, "lwhttp: (2) %s\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(lwHttpUsage().c_str(), stdout);
    return 0;
  }
  return lwHttpRun(options, stdout, stderr);
}
