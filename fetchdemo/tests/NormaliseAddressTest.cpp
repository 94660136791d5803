// The address fetchdemo hands to the client, for each kind of command-line argument.
#include "FetchDemo.h"

#include <gtest/gtest.h>

namespace {

// Feeds a table of command-line arguments to NormaliseAddress and compares each result with the
// address expected, naming the failing row by its reason.
struct NormaliseCase {
  const char* argument;
  const char* address;
  const char* why;
};

const NormaliseCase kCases[] = {
    {"http://host/page", "http://host/page", "already has the scheme"},
    {"  host/page  ", "http://host/page", "blanks trimmed, scheme put in front"},
    {"\thost\t", "http://\thost\t", "a tab is not a blank"},
    {" \nhost ", "http://\nhost", "nor is a line feed"},
    {"HTTPS://Host/Page", "HTTPS://Host/Page", "scheme test ignores case, the address keeps it"},
    {"Http://Host", "Http://Host", "mixed-case scheme"},
    {"http:\\\\host\\page", "http:\\\\host\\page", "backslash form kept as it is"},
    {"https:\\\\host", "https:\\\\host", "secure backslash form"},
    {"https:/host", "http://https:/host", "one slash matches no prefix"},
    {"ftp://host", "http://ftp://host", "another scheme gets a second one"},
    {"http", "http://http", "shorter than a prefix"},
    {"https:", "http://https:", "scheme without slashes"},
    {"   ", "http://", "blanks only trim to empty"},
    {"", "http://", "empty argument"},
};

TEST(NormaliseAddress, Table) {
  for (const NormaliseCase& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(NormaliseAddress(c.argument), c.address);
  }
}

}  // namespace
