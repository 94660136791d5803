// fetchdemo's entry: settle the address, show it in the title, fetch it.
#include "FetchDemo.h"

#include "DefaultAddress.h"
#include "lwConsole.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace {

std::string LowerCase(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

bool HasWebScheme(std::string_view address) {
  // Compared on the lower-cased start only; the address itself keeps its case.
  static constexpr std::array<std::string_view, 4> kPrefixes = {
      "http://", "http:\\\\", "https://", "https:\\\\"};
  const std::string lower = LowerCase(address);
  return std::any_of(kPrefixes.begin(), kPrefixes.end(),
                     [&](std::string_view prefix) { return lower.starts_with(prefix); });
}

// --help and -h show what the command line takes; any other first argument is an address.
bool WantsUsage(const lwArgs& args) { return args[0] == "--help" || args[0] == "-h"; }

constexpr DefaultAddressSetting kDefaultAddress = {"fetchdemo.settings", "defaultAddress", "default address"};

void ShowUsage() {
  LineOut("USAGE: fetchdemo [address]");
  LineOut();
  LineOut("  address - the web page to fetch (http:// is put in front of an address without");
  ShowDefaultAddress("            http:// or https://); ", "            ", kDefaultAddress);
  LineOut();
  LineOut("In a terminal it shows the response in a viewer (ESC closes it); piped, it writes it");
  LineOut("as plain text. An error shows in a message box, on standard error when piped.");
  LineOut("For https:// the client trusts the system's CAs, or the CA file in SSL_CERT_FILE.");
  WaitKey();
}

}  // namespace

std::string NormaliseAddress(std::string address) {
  // Only spaces are blanks (lwBlanks.h): a tab or a line break stays in the address.
  address = lwTrimBlanks(address);
  if (!HasWebScheme(address)) address.insert(0, "http://");
  return address;
}

void MAIN(const lwArgs& args) {
  if (WantsUsage(args)) {
    ShowUsage();
    return;
  }
  const std::optional<std::string> given = ArgumentOrDefault(args[0], kDefaultAddress);
  if (!given) return;
  const std::string address = NormaliseAddress(*given);
  AppWindow().SetTitle(address);
  METHOD1(address);
}
