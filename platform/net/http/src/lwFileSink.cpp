/*
 * Writes a file so that a failed transfer can be undone. Open collects the data in a temporary
 * file beside the target, and Commit renames it into place; OpenAppend writes to the target itself
 * and remembers its old size. Until Commit succeeds, Abandon undoes the work, and the destructor
 * and both open calls run it too. KeepPartial is the exception that lets appended bytes stay.
 */
#include "lwFileSink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace lw::detail {

namespace {

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The mode a new file gets from open(2): 0666 less the umask.
constexpr const char* kValidatorAttribute = "user.loomwire.validator";

mode_t NewFileMode() {
  // umask(2) reports the mask only while setting a new one, so the second call puts it back. A
  // mask of 022 gives 0644.
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

lwFileSink::~lwFileSink() { Abandon(); }

lwFailure lwFileSink::Failure(const std::string& what, int error) const {
  return lwFail(lwNetError::LocalFile, what + ": " + std::strerror(error),
                boost::system::error_code(error, boost::system::system_category()));
}

lwFailure lwFileSink::Open(const std::string& target) {
  Abandon();
  if (target.empty() || target.back() == '/') return lwFail(lwNetError::LocalFile, "no file name in \"" + target + "\"");
  target_ = target;
  // The same folder means the same file system, which rename needs. "/a/b.txt" is written as
  // "/a/.b.txt.part-" plus six characters chosen by mkostemp.
  const std::string pattern = FolderOf(target) + "/." + NameOf(target) + ".part-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  fd_ = mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) return Failure("create a file beside " + target, errno);
  temporary_ = name.data();
  // The file in place has the mode of the one it replaces, or of any new file.
  struct stat existing {};
  // mkostemp creates the file with mode 0600, so the mode has to be set explicitly.
  fchmod(fd_, stat(target.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : NewFileMode());
  appending_ = false;
  written_ = 0;
  return {};
}

lwFailure lwFileSink::OpenAppend(const std::string& target) {
  Abandon();
  target_ = target;
  struct stat existing {};
  // Asked before open, which would create the file and hide the answer. Abandon uses it to remove
  // only a file that was not there before.
  created_ = stat(target.c_str(), &existing) != 0;
  fd_ = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) return Failure("open " + target, errno);
  struct stat opened {};
  fstat(fd_, &opened);
  if (!S_ISREG(opened.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    return lwFail(lwNetError::LocalFile, target + " is not a regular file");
  }
  // The size before anything is appended is where Abandon cuts the file back to.
  start_ = static_cast<uint64_t>(opened.st_size);
  lseek(fd_, 0, SEEK_END);
  appending_ = true;
  written_ = 0;
  return {};
}

lwFailure lwFileSink::Write(std::string_view data) {
  if (fd_ < 0) return lwFail(lwNetError::LocalFile, "the file is not open");
  while (!data.empty()) {
    // write may take only part of the data, so the loop goes on with the rest.
    const ssize_t wrote = ::write(fd_, data.data(), data.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return Failure("write " + (appending_ ? target_ : temporary_), wrote < 0 ? errno : ENOSPC);
    data.remove_prefix(static_cast<size_t>(wrote));
    written_ += static_cast<uint64_t>(wrote);
  }
  return {};
}

lwFailure lwFileSink::Commit() {
  if (fd_ < 0) return lwFail(lwNetError::LocalFile, "the file is not open");
  const int fd = fd_;
  // Cleared first so that Abandon cannot close the same descriptor twice.
  fd_ = -1;
  if (::close(fd) != 0) {
    const int error = errno;
    // Opened again so that Abandon can cut off appended bytes. The error was saved because these
    // calls overwrite errno.
    fd_ = ::open((appending_ ? target_ : temporary_).c_str(), O_WRONLY | O_CLOEXEC);
    Abandon();
    return Failure("close " + target_, error);
  }
  if (appending_) return {};
  // rename swaps the file in one step, so a reader sees the old content or the new, never a
  // mixture.
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary_.c_str());
    temporary_.clear();
    return Failure("put the file in place as " + target_, error);
  }
  temporary_.clear();
  return {};
}

void lwFileSink::Abandon() {
  if (fd_ >= 0 && appending_) {
    if (ftruncate(fd_, static_cast<off_t>(start_)) != 0) { /* the target keeps the extra bytes */ }
    ::close(fd_);
    if (created_ && start_ == 0) ::unlink(target_.c_str());
  } else if (fd_ >= 0) {
    ::close(fd_);
  }
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

// Has to be called while the file is open, before Commit. The attribute belongs to the file, so it
// survives the rename.
void lwFileSink::SetValidator(const std::string& validator) {
  if (fd_ < 0) return;
  if (validator.empty())
    fremovexattr(fd_, kValidatorAttribute);
  else
    fsetxattr(fd_, kValidatorAttribute, validator.data(), validator.size(), 0);
}

std::string lwFileSink::ValidatorOf(const std::string& path) {
  char value[1024];
  const ssize_t size = getxattr(path.c_str(), kValidatorAttribute, value, sizeof value);
  // An absent attribute, a failed read and a value over 1024 bytes all give an empty string.
  return size > 0 ? std::string(value, static_cast<size_t>(size)) : std::string();
}

void lwFileSink::KeepPartial() {
  if (fd_ >= 0 && appending_) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  // A temporary file is not kept; only appended data can stay behind.
  Abandon();
}

}  // namespace lw::detail
