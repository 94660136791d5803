// lwFTPClient's side of the FTP benchmark: one upload or one download of a file, passive, over
// plain FTP or FTPS with a protected data channel; or one listing of the login directory.
//
//   lwftp_bench put <url> <local file> <remote dir/name> [/securedata]
//   lwftp_bench get <url> <remote dir/name> [/securedata]  (stored in the current directory)
//   lwftp_bench list <url>                                 (prints the number of entries)
//
// Logs in anonymously. Prints the bytes and seconds; exits 1 with the error on failure.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "lwFTPClient.h"

namespace {

int List(const char* url) {
  lwFTPClient ftp;
  ftp.PassiveMode = true;
  std::optional<std::vector<std::string>> entries;
  if (ftp.Connect(url) && ftp.Login()) entries = ftp.Directory();
  if (!entries) {
    std::fprintf(stderr, "lwftp_bench: %d %s (%s)\n", ftp.ErrorCode(), ftp.ErrorMessage().c_str(),
                 ftp.ErrorSource().c_str());
    return 1;
  }
  std::printf("%zu entries\n", entries->size());
  ftp.Destroy();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "list") return List(argv[2]);
  if (argc < 4) {
    std::fprintf(stderr, "usage: lwftp_bench put <url> <local> <remote> | get <url> <remote> [/securedata] | list <url>\n");
    return 2;
  }
  const std::string mode = argv[1];
  const bool put = mode == "put";
  const int switchIndex = put ? 5 : 4;
  lwFTPClient ftp;
  ftp.PassiveMode = true;
  ftp.SecureDataChannel = argc > switchIndex && std::string(argv[switchIndex]) == "/securedata";
  const std::string remote = put ? (argc > 4 ? argv[4] : "") : argv[3];
  const auto slash = remote.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : remote.substr(0, slash);
  const std::string name = remote.substr(slash == std::string::npos ? 0 : slash + 1);
  const bool ok = ftp.Connect(argv[2]) && ftp.Login() && (dir.empty() || ftp.SetCurrentDirectory(dir)) &&
                  (put ? ftp.PutFile(argv[3], name) : ftp.GetFile(name));
  if (!ok) {
    std::fprintf(stderr, "lwftp_bench: %d %s (%s)\n", ftp.ErrorCode(), ftp.ErrorMessage().c_str(),
                 ftp.ErrorSource().c_str());
    return 1;
  }
  std::printf("%llu bytes in %.3f s\n", static_cast<unsigned long long>(ftp.BytesTransferred()),
              ftp.ElapsedTime());
  ftp.Destroy();
  return 0;
}
