// ftpput: uploads one file to an FTP or FTPS server and lists the remote folder.
//
//   usage: ftpput <ftp:// or ftps:// address> <user> <local file>
//          e.g. FTPPUT_PASSWORD=... ftpput ftps://localhost demo report.pdf
//
// The password comes from the environment (FTPPUT_PASSWORD), not the command line, where every
// user of the machine could read it; without one it is empty (as an anonymous login takes it). Over ftps the data
// channel is protected too (PROT P), so the file never goes in the clear.
// A program of its own, built against an installed Loomwire (find_package or pkg-config).
#include <lwFTPClient.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

int Fail(const lwFTPClient& ftp) {
  std::fprintf(stderr, "Error %d: %s (%s)\n", ftp.ErrorCode(), ftp.ErrorMessage().c_str(),
               ftp.ErrorSource().c_str());
  return EXIT_FAILURE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: ftpput <address> <user> <local file>\n"
                         "  e.g. FTPPUT_PASSWORD=... ftpput ftps://localhost demo report.pdf\n");
    return EXIT_FAILURE;
  }
  const std::string localPath = argv[3];
  const std::string remoteName = std::filesystem::path(localPath).filename().string();
  std::optional<std::string> password;
  if (const char* fromEnvironment = std::getenv("FTPPUT_PASSWORD")) password = fromEnvironment;

  lwFTPClient ftp;
  ftp.PassiveMode = true;
  ftp.SecureDataChannel = true;  // read only on an ftps connection
  if (!ftp.Connect(argv[1])) return Fail(ftp);
  if (!ftp.Login(argv[2], password)) return Fail(ftp);
  if (!ftp.PutFile(localPath, remoteName)) return Fail(ftp);
  std::printf("%s: %llu bytes in %.3f s\n", remoteName.c_str(),
              static_cast<unsigned long long>(ftp.BytesTransferred()), ftp.ElapsedTime());

  auto listing = ftp.Directory();
  if (!listing) return Fail(ftp);
  for (const std::string& entry : *listing) std::printf("%s\n", entry.c_str());
  ftp.Destroy();
  return EXIT_SUCCESS;
}
