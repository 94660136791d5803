/*
 * Plays a scripted line dialog with a client over loopback TCP. The constructor starts one thread
 * that runs the steps in order; a step that sends or expects first accepts a connection if none is
 * open, so a script can go on with a new one after Drop or Reset. The connection and its line
 * buffers belong to that thread, while the outcome, the received lines and the connection count
 * are shared under the mutex. After a script that went well, the thread keeps recording until the
 * client closes or the destructor wakes it.
 */
#include "lwLinePeer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "lwLoopbackListener.h"

namespace lwtest {
namespace {

using Clock = std::chrono::steady_clock;
using Kind = LinePeer::Step::Kind;

// Steps are counted from 1 in the text: index 0 with an Expect of "EHLO" gives: step 1 (Expect
// "EHLO").
std::string Describe(std::size_t index, const LinePeer::Step& step) {
  // Indexed by the value of Kind, so the names must keep the order of that enum.
  static const char* const kNames[] = {"Send", "SendRaw", "Expect", "ExpectAny",
                                       "Delay", "Drop", "Reset"};
  std::string text = "step " + std::to_string(index + 1) + " (" +
                     kNames[static_cast<int>(step.kind)];
  if (step.kind == Kind::Delay) return text + " " + std::to_string(step.delay.count()) + " ms)";
  if (step.kind == Kind::Send || step.kind == Kind::SendRaw || step.kind == Kind::Expect) {
    text += " \"" + step.text + "\"";
  }
  return text + ")";
}

// A passed deadline gives 0, because poll takes a negative timeout as a wait without end.
int MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

LinePeer::Step LinePeer::Send(std::string line) { return {Kind::Send, std::move(line)}; }
LinePeer::Step LinePeer::SendRaw(std::string bytes) { return {Kind::SendRaw, std::move(bytes)}; }
LinePeer::Step LinePeer::Expect(std::string line_or_prefix) {
  return {Kind::Expect, std::move(line_or_prefix)};
}
LinePeer::Step LinePeer::ExpectAny() { return {Kind::ExpectAny, ""}; }
LinePeer::Step LinePeer::Delay(std::chrono::milliseconds wait) {
  return {Kind::Delay, "", wait};
}
LinePeer::Step LinePeer::Drop() { return {Kind::Drop, ""}; }
LinePeer::Step LinePeer::Reset() { return {Kind::Reset, ""}; }

struct LinePeer::Impl {
  std::vector<Step> script;
  Options options;
  LoopbackListener listener;
  int wake[2] = {-1, -1};  // written once by the destructor: every wait ends
  std::thread thread;

  // Only the peer's thread touches these.
  int connection = -1;
  std::string partial;  // bytes after the last whole line
  std::deque<std::string> unread;

  // Guards the fields below, which the test's thread reads while the script runs.
  mutable std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  std::string failure;
  std::vector<std::string> received;
  int connections = 0;

  void Run();
  // Empty when the step went as scripted, else what went wrong.
  std::string Play(const Step& step);
  std::string Connect();
  std::string SendAll(const std::string& bytes);
  // The next line within the deadline; the text is empty on success, else why not.
  std::string NextLine(std::string& line, Clock::time_point deadline);
  // Waits for bytes until the deadline and takes them into lines; empty text when some came.
  std::string ReadMore(Clock::time_point deadline);
  bool Stopped(int timeout_ms);  // waits up to timeout_ms for the destructor's wake-up
  void CloseConnection(bool reset);
  void Finish(std::string why);
  void KeepRecording();
};

void LinePeer::Impl::Run() {
  std::string why;
  for (std::size_t i = 0; i < script.size() && why.empty(); ++i) {
    why = Play(script[i]);
    if (!why.empty()) why = Describe(i, script[i]) + ": " + why;
  }
  if (!why.empty()) {
    // A client whose dialog went wrong learns it at once: the connection closes.
    CloseConnection(false);
    Finish(why);
    return;
  }
  // Finish comes before the recording, so WaitDone returns once the script has ended although the
  // thread still reads. Received can therefore grow after WaitDone returned true.
  Finish("");
  KeepRecording();
  CloseConnection(false);
}

std::string LinePeer::Impl::Play(const Step& step) {
  switch (step.kind) {
    case Kind::Send:
      return SendAll(step.text + "\r\n");
    case Kind::SendRaw:
      return SendAll(step.text);
    case Kind::Expect:
    case Kind::ExpectAny: {
      std::string line;
      // The deadline is set before NextLine accepts a connection, so the wait for the client
      // counts too: with a step_wait of 1000 ms, a client that connects after 900 ms has about 100
      // ms left for its line.
      std::string why = NextLine(line, Clock::now() + options.step_wait);
      if (!why.empty()) return why;
      // rfind from position 0 can match only at the start, which makes the text a prefix: "EHLO"
      // accepts "EHLO host", and an empty text accepts any line.
      if (step.kind == Kind::Expect && line.rfind(step.text, 0) != 0) {
        return "received \"" + line + "\"";
      }
      return "";
    }
    case Kind::Delay:
      // Waiting on the wake pipe instead of sleeping lets the destructor cut a long delay short.
      return Stopped(static_cast<int>(step.delay.count())) ? "the peer was stopped" : "";
    case Kind::Drop:
    case Kind::Reset:
      // Lines already read but not yet expected are lost with the connection. Without an open
      // connection the step does nothing.
      CloseConnection(step.kind == Kind::Reset);
      return "";
  }
  return "unknown step";
}

std::string LinePeer::Impl::Connect() {
  if (connection >= 0) return "";
  connection = listener.Accept(options.step_wait);
  if (connection < 0) {
    return "no connection within " + std::to_string(options.step_wait.count()) + " ms";
  }
  // Limits how long send may block on a client that stops reading. The wait is split into seconds
  // and microseconds: 2500 ms become 2 s and 500000 us.
  timeval send_wait{static_cast<time_t>(options.step_wait.count() / 1000),
                    static_cast<suseconds_t>(options.step_wait.count() % 1000 * 1000)};
  setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &send_wait, sizeof send_wait);
  std::lock_guard lock(mutex);
  ++connections;
  return "";
}

std::string LinePeer::Impl::SendAll(const std::string& bytes) {
  if (std::string why = Connect(); !why.empty()) return why;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test. One call may take only part of the bytes, hence the loop.
    ssize_t n = send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return "the client closed the connection";
    sent += static_cast<std::size_t>(n);
  }
  return "";
}

std::string LinePeer::Impl::NextLine(std::string& line, Clock::time_point deadline) {
  if (std::string why = Connect(); !why.empty()) return why;
  // One read can bring several lines, which wait in unread for later steps, or only half a line.
  // ReadMore then succeeds without adding one, and the loop reads on until the same deadline.
  while (unread.empty()) {
    if (std::string why = ReadMore(deadline); !why.empty()) return why;
  }
  line = std::move(unread.front());
  unread.pop_front();
  return "";
}

std::string LinePeer::Impl::ReadMore(Clock::time_point deadline) {
  pollfd waiting[2] = {{connection, POLLIN, 0}, {wake[0], POLLIN, 0}};
  int ready = poll(waiting, 2, MillisecondsLeft(deadline));
  // An interrupted wait counts as success without bytes; the callers loop and come back with the
  // time that is left.
  if (ready < 0 && errno == EINTR) return "";
  // Looked at before the timeout and the data, so a stop wins over bytes that arrived together
  // with it.
  if (waiting[1].revents != 0) return "the peer was stopped";
  if (ready <= 0) {
    return "no line within " + std::to_string(options.step_wait.count()) + " ms";
  }
  char block[4096];
  ssize_t got = recv(connection, block, sizeof block, 0);
  if (got < 0 && errno == EINTR) return "";
  if (got <= 0) {
    // Bytes after the last newline are dropped here and never appear in received.
    CloseConnection(false);
    return "the client closed the connection";
  }
  partial.append(block, static_cast<std::size_t>(got));
  // Cuts out each whole line and keeps the rest: "A\r\nB\nC" yields "A" and "B", and "C" waits for
  // the next read. A line may end in "\n" alone.
  for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
    std::string line = partial.substr(0, end);
    partial.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    {
      std::lock_guard lock(mutex);
      received.push_back(line);
    }
    unread.push_back(std::move(line));
  }
  // Measures only the unfinished rest, after the whole lines are taken out, so a client that never
  // sends a newline cannot make partial grow without bound.
  if (partial.size() > options.line_limit) {
    partial.clear();
    return "a line longer than " + std::to_string(options.line_limit) + " bytes";
  }
  return "";
}

bool LinePeer::Impl::Stopped(int timeout_ms) {
  pollfd waiting{wake[0], POLLIN, 0};
  return poll(&waiting, 1, timeout_ms) > 0;
}

void LinePeer::Impl::CloseConnection(bool reset) {
  if (connection < 0) return;
  if (reset) {
    linger abort{1, 0};  // closing with a zero linger time sends RST
    setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  close(connection);
  connection = -1;
  // The next connection must not start with bytes or lines of this one.
  partial.clear();
  unread.clear();
}

void LinePeer::Impl::Finish(std::string why) {
  {
    std::lock_guard lock(mutex);
    done = true;
    failure = std::move(why);
  }
  changed.notify_all();
}

// After the script: the client may still talk (QUIT, a last command); record it until the end.
void LinePeer::Impl::KeepRecording() {
  // ReadMore's result is not needed: a closed client sets connection to -1, and a stop shows in
  // Stopped. The hour is only the length of one round. After a final Drop or Reset the loop does
  // not run at all.
  while (connection >= 0 && !Stopped(0)) {
    ReadMore(Clock::now() + std::chrono::hours(1));
  }
}

LinePeer::LinePeer(std::vector<Step> script) : LinePeer(std::move(script), Options{}) {}

LinePeer::LinePeer(std::vector<Step> script, Options options) : impl_(std::make_unique<Impl>()) {
  impl_->script = std::move(script);
  impl_->options = options;
  // Without a listener or a pipe no thread starts. Finish still marks the script as done, so
  // WaitDone returns false at once instead of waiting out its time.
  if (!impl_->listener.Listening() || pipe2(impl_->wake, O_CLOEXEC) != 0) {
    impl_->Finish("cannot listen: " + impl_->listener.Error());
    return;
  }
  // The thread works on a plain pointer to Impl, so Impl must outlive it; the destructor's join
  // sees to that.
  impl_->thread = std::thread([impl = impl_.get()] { impl->Run(); });
}

LinePeer::~LinePeer() {
  if (impl_->wake[1] >= 0) {
    // The byte is never read, so the pipe stays readable and later waits on it end at once as
    // well.
    char byte = 1;
    [[maybe_unused]] ssize_t written = write(impl_->wake[1], &byte, 1);
  }
  // The thread may be waiting in Accept, which watches the listener's own pipe and not this one,
  // so both need a wake-up. The pipe is closed only after the join, because the thread may poll it
  // until then.
  impl_->listener.Shutdown();
  if (impl_->thread.joinable()) impl_->thread.join();
  for (int fd : impl_->wake) {
    if (fd >= 0) close(fd);
  }
}

int LinePeer::Port() const { return impl_->listener.Listening() ? impl_->listener.Port() : 0; }
std::string LinePeer::Address() const { return impl_->listener.Address(); }

bool LinePeer::WaitDone(std::chrono::milliseconds wait) {
  std::unique_lock lock(impl_->mutex);
  if (!impl_->changed.wait_for(lock, wait, [this] { return impl_->done; })) {
    // Finish overwrites this text when the script ends later, so a second WaitDone can still
    // succeed.
    impl_->failure = "the script had not ended within " + std::to_string(wait.count()) + " ms";
    return false;
  }
  return impl_->failure.empty();
}

std::string LinePeer::Failure() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->failure;
}

std::vector<std::string> LinePeer::Received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

int LinePeer::Connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

}  // namespace lwtest
