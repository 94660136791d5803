// A private mount namespace whose hosts, nsswitch.conf and resolv.conf keep every name lookup
// on this machine.
#include "lwPrivateNames.h"

#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace lwtest {
namespace {

constexpr const char* kHosts =
    "127.0.0.1 localhost\n"
    "::1 localhost ip6-localhost ip6-loopback\n";
// Should anything bypass nsswitch.conf, it asks a loopback address where no server listens.
constexpr const char* kResolvConf = "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream file(path);
  file << text;
  return static_cast<bool>(file.flush());
}

std::string Failure(const std::string& what) {
  return "no private name resolution: " + what + ": " + std::strerror(errno);
}

// The machine's nsswitch.conf with its hosts line replaced: the other databases (users,
// groups) stay as they were.
std::string NsswitchWithFilesOnly() {
  std::ifstream file("/etc/nsswitch.conf");
  std::ostringstream text;
  std::string line;
  while (std::getline(file, line)) {
    if (line.rfind("hosts:", 0) != 0) text << line << '\n';
  }
  text << "hosts: files\n";
  return text.str();
}

// Own user and group kept (not root): the new user namespace only gives this process the right
// to mount in the mount namespace created with it.
std::string EnterUserAndMounts() {
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
    return Failure("unshare (needs root, or user namespaces)");
  const std::string user = std::to_string(uid) + " " + std::to_string(uid) + " 1";
  const std::string group = std::to_string(gid) + " " + std::to_string(gid) + " 1";
  if (!WriteFile("/proc/self/setgroups", "deny") || !WriteFile("/proc/self/uid_map", user) ||
      !WriteFile("/proc/self/gid_map", group))
    return "no private name resolution: cannot map the user into a new user namespace";
  return "";
}

// Gives up the capabilities of the user namespace, so that the tests run with the user's own
// rights (a file the user may not read stays unreadable).
std::string DropCapabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capset, &header, data) != 0) return Failure("capset");
  return "";
}

std::string BindOver(const std::string& source, const char* target) {
  if (mount(source.c_str(), target, nullptr, MS_BIND, nullptr) != 0)
    return Failure(std::string("bind mount over ") + target);
  return "";
}

std::string MountFiles() {
  // Our mounts must not reach the machine's own namespace through shared propagation.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return Failure("making the mounts private");
  char folder[] = "/tmp/lwtest-names-XXXXXX";
  if (mkdtemp(folder) == nullptr) return Failure("mkdtemp");
  const std::string dir = folder;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"hosts", kHosts}, {"nsswitch.conf", NsswitchWithFilesOnly()}, {"resolv.conf", kResolvConf}};
  std::string failure;
  for (const auto& [name, text] : files) {
    const std::string source = dir + "/" + name;
    const std::string target = "/etc/" + name;
    if (failure.empty() && !WriteFile(source, text)) failure = Failure("writing " + source);
    // A missing resolv.conf asks no server anyway; hosts and nsswitch.conf must be replaced.
    if (failure.empty() && !(name == "resolv.conf" && access(target.c_str(), F_OK) != 0))
      failure = BindOver(source, target.c_str());
    unlink(source.c_str());  // the mount keeps the file as long as it is needed
  }
  rmdir(dir.c_str());
  return failure;
}

}  // namespace

std::string EnterPrivateNames() {
  bool ownUserNamespace = false;
  if (unshare(CLONE_NEWNS) != 0) {
    const std::string failure = EnterUserAndMounts();
    if (!failure.empty()) return failure;
    ownUserNamespace = true;
  }
  const std::string failure = MountFiles();
  if (!failure.empty()) return failure;
  return ownUserNamespace ? DropCapabilities() : "";
}

}  // namespace lwtest
