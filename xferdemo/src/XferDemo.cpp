// XferDemo's MAIN: the usage screen, the window, the switches, then the session script.
#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include "XferDemo.h"
#include "lwConsole.h"
#include "lwFTPClient.h"

namespace {

// Used for both the receive and the send timeout: 10000 ms is ten seconds.
constexpr int kTimeoutMs = 10000;

std::string Lower(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char above 127 can be.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The size test comes first so that args[0] is only dereferenced when an argument exists. "/?"
// counts anywhere in the first argument, the other two only as the whole of it.
bool WantsUsage(const lwArgs& args) {
  return args.size() == 0 || args[0]->find("/?") != std::string::npos || args[0] == "--help" ||
         args[0] == "-h";
}

void ShowUsage() {
  const std::string name = Lower(AppName());
  LineOut();
  LineOut("USAGE: " + name + " URL [uid] [pwd] [path] [/passive] [/securedata] [/show]");
  LineOut();
  LineOut("  URL         - FTP/FTPS server address or domain name");
  LineOut("  uid         - login userid, default is 'anonymous'");
  LineOut("  pwd         - login password, default is a null string");
  LineOut("  path        - switch to a specific directory");
  LineOut("  /passive    - use passive mode if connecting through a firewall");
  LineOut("  /securedata - use secure data channel (when using FTPS)");
  LineOut("  /show       - display detailed progress information");
  LineOut();
  LineOut("EXAMPLE:");
  LineOut(name + " ftps://ftp.example.com demo secret upload /passive/securedata");
  LineOut();
  WaitKey();
}

void ShowCurrentDirectory(lwFTPClient& ftp, const char* label) { LineOut(label, ftp.GetCurrentDirectory()); }

// The start of the session: a client configured from the switches, connected, logged in and in
// the path.
void ConnectAndLogin(lwFTPClient& ftp, const lwArgs& args, const XferSwitches& switches) {
  const std::string url = args[0].value_or("");
  ftp.PassiveMode = switches.passive;
  ftp.SecureDataChannel = switches.secureData;
  ftp.RecvTimeout(kTimeoutMs);
  ftp.SendTimeout(kTimeoutMs);
  if (switches.show) {
    // Set only with /show, and it stays in force for the session's own lines between the reports.
    SetColor("w+/n");
    ftp.SetCallBack([](int code, const std::string& value) { return DISPLAYSTATUS(code, value); });
  }
  // No return follows because TERMINATE without a second argument ends the program, so Login is
  // not tried on a failed connection.
  if (!ftp.Connect(url)) TERMINATE("*** ERROR: Failed to connect to FTP server: " + url);
  if (!ftp.Login(args[1], args[2])) TERMINATE("*** ERROR: Login failed!");
  LineOut("Connected to ", url);
  ShowCurrentDirectory(ftp, "current dir =");

  // Arguments go by position: to give switches but no path, an empty fourth argument has to hold
  // its place, as in URL uid pwd "" /passive.
  const std::optional<std::string> path = args[3];
  if (path && !path->empty()) {
    if (!ftp.SetCurrentDirectory(*path)) TERMINATE("*** ERROR: Unable to change path to: " + *path);
    ShowCurrentDirectory(ftp, "path changed, current dir =");
  }
  SHOWDIR(ftp);
}

// The work: TEST made and entered, the program's own file up, renamed, down and deleted, TEST
// removed again.
void RunScript(lwFTPClient& ftp) {
  LineOut("Create directory 'TEST'");
  // With false the script goes on after the key, so a TEST left by an earlier run can still be
  // entered.
  if (!ftp.CreateDirectory("TEST")) TERMINATE("*** ERROR: Failed to create directory 'TEST'", false);
  LineOut("Change path to 'TEST'");
  if (!ftp.SetCurrentDirectory("TEST")) TERMINATE("*** ERROR: Unable to change path to: 'TEST'", false);
  ShowCurrentDirectory(ftp, "path changed, current dir =");
  SHOWDIR(ftp);

  const std::string self = AppName(true);
  LineOut("Upload file: " + self);
  // The remote name is fixed, so the later steps work whatever the local program is called. From
  // here to the delete a failure ends the program, since each step needs the file the previous one
  // left.
  if (!ftp.PutFile(self, "XferDemo.exe")) TERMINATE("*** ERROR: Unable to upload file!");
  // The figures are read before SHOWDIR uses the same client again.
  LineOut("Transmitted:", ftp.BytesTransferred(), "bytes in", ftp.ElapsedTime(), "seconds");
  SHOWDIR(ftp);

  LineOut("Rename file XferDemo.exe -> XFERDEMO-1.EXE");
  if (!ftp.RenameFile("XferDemo.exe", "XFERDEMO-1.EXE")) TERMINATE("*** ERROR: Unable to rename file!");
  SHOWDIR(ftp);

  LineOut("Download file: XFERDEMO-1.EXE");
  if (!ftp.GetFile("XFERDEMO-1.EXE")) TERMINATE("*** ERROR: Unable to download file!");
  LineOut("Received:", ftp.BytesTransferred(), "bytes in", ftp.ElapsedTime(), "seconds");
  LineOut();

  LineOut("Delete file XFERDEMO-1.EXE");
  if (!ftp.DeleteFile("XFERDEMO-1.EXE")) TERMINATE("*** ERROR: Unable to delete file!");
  SHOWDIR(ftp);

  LineOut("Change to parent directory and delete directory 'TEST'");
  // TEST has to be left first: the name given to DeleteDirectory is relative to its parent.
  ftp.SetCurrentDirectory();
  if (!ftp.DeleteDirectory("TEST")) TERMINATE("*** ERROR: Unable to delete directory!", false);
  SHOWDIR(ftp);
}

}  // namespace

std::string SwitchText(const lwArgs& args) {
  std::string text;
  // For example "/Passive/SecureData" and "/SHOW" give "/passive/securedata/show".
  for (std::size_t index = 4; index <= 6; ++index) text += args[index].value_or("");
  return Lower(text);
}

// A plain substring search, so one argument can carry several switches and unknown words are
// ignored. The words are lower case, so the text must be too.
XferSwitches ReadSwitches(const std::string& switchText) {
  const auto has = [&](const char* word) { return switchText.find(word) != std::string::npos; };
  return XferSwitches{has("/passive"), has("/securedata"), has("/show")};
}

void MAIN(const lwArgs& args) {
  if (WantsUsage(args)) {
    ShowUsage();
    return;
  }
  AppWindow().Configure(nullptr, nullptr, lwPoint{0, 23}, 45, 80, AppName());
  const XferSwitches switches = ReadSwitches(SwitchText(args));

  lwFTPClient ftp;
  ConnectAndLogin(ftp, args, switches);
  RunScript(ftp);
  // Comes before TERMINATE, which waits for a key and then ends the program.
  ftp.Destroy();
  TERMINATE("end of test...");
}
