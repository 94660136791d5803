// The web server: plug-ins, the listener, the pool of worker threads and the orderly stop.
#include "lwWebServer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "lwAccessLog.h"
#include "lwBlockingCallWatch.h"
#include "lwEntryPointPool.h"
#include "lwErrorState.h"
#include "lwExclusiveWake.h"
#include "lwLoopThreads.h"
#include "lwMetricsListener.h"
#include "lwServerMetrics.h"
#include "lwServerSession.h"
#include "lwPluginLoader.h"
#include "lwProxyHandshake.h"
#include "lwRequestRouter.h"
#include "lwRootFolder.h"
#include "lwSessionRegistry.h"
#include "lwTlsContexts.h"
#include "lwTrustedProxies.h"
#include "lwWebSocketThreads.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(50);
// How often connections are checked against their deadlines: a time-out ends at most this much
// late.
constexpr auto kSweepInterval = std::chrono::milliseconds(100);
// After the grace time, how long the closed connections may take to go.
constexpr auto kAbortWait = std::chrono::seconds(2);
// At the end of a stop, the access log's last lines are waited for until the end of the grace
// time, and at least this long.
constexpr auto kLeastLogFlush = std::chrono::milliseconds(100);
// After a drain (a stop with a health path), how long the last requests taken may take.
constexpr auto kAfterDrainWait = std::chrono::seconds(1);
// How long an entry point may hold the I/O thread that runs it before another thread takes over
// that thread's event loop. Most entry points answer in microseconds and never pay for a
// hand-off; one that waits on a peer holds up the loop's other connections for about this long.
constexpr auto kBlockingCallPatience = std::chrono::microseconds(1000);

int IoThreadCount(const lwServerOptions& options) {
  if (options.ioThreads > 0) return options.ioThreads;
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int OpenForAppend(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
}

std::size_t Limit(int value) { return static_cast<std::size_t>(std::max(0, value)); }

// One event loop and its thread. A connection lives and dies on the loop it was handed to, so
// its handlers never run at the same time and need no strand; other threads (the entry-point
// pool, the sweep, the stop) reach it only by posting to its loop. An entry point runs on the
// loop's thread; when it runs long, its spare thread takes the loop over (LoopThreads).
// Each loop accepts its own connections, on its own descriptor of the one listening socket: no
// connection is handed from thread to thread, and the port is bound once (a second server on
// it still fails to start).
struct Loop {
  Loop(std::size_t loopIndex, lw::detail::BlockingCallWatch& watch) : index(loopIndex), threads(io, watch) {}
  lw::detail::LoopSlot Slot() { return {connections, index}; }

  const std::size_t index;  // also its connections' shard of the registry
  // Open connections on this loop; before io, whose end may still end some of them.
  std::atomic<int> connections{0};
  // An accept is pending. Its socket belongs to the loop it is for, which may be another: the
  // stop lets every pending accept end in its own loop before any loop is destroyed.
  std::atomic<bool> accepting{false};
  std::atomic<bool> listenerClosed{false};  // by the stop, in the loop
  asio::io_context io{1};  // one thread runs it at a time
  asio::executor_work_guard<asio::io_context::executor_type> keepRunning{io.get_executor()};
  std::optional<tcp::acceptor> acceptor;
  tcp::endpoint peer;  // of the connection being accepted
  asio::steady_timer retryTimer{io};
  asio::steady_timer sweepTimer{io};  // this loop's connections against their deadlines
  lw::detail::LoopThreads threads;
};

std::vector<std::unique_ptr<Loop>> MakeLoops(int count, lw::detail::BlockingCallWatch& watch) {
  std::vector<std::unique_ptr<Loop>> loops;
  for (int i = 0; i < count; ++i) loops.push_back(std::make_unique<Loop>(static_cast<std::size_t>(i), watch));
  return loops;
}

}  // namespace

struct lwWebServer::Impl {
  explicit Impl(lwWebServer* owner, lwServerOptions givenOptions)
      : options(std::move(givenOptions)),
        root(options.root),
        router(root, plugins, owner),
        registry(std::max<std::size_t>(1, Limit(options.maxConnections)),
                 Limit(options.maxConnectionsPerAddress), static_cast<std::size_t>(IoThreadCount(options))),
        pool(std::max(1, options.workers), options.queueLimit),
        loops(MakeLoops(IoThreadCount(options), watch)),
        acceptor(listenerIo) {}

  bool Fail(lwNetError error, std::string message, std::string source) {
    errors.code = static_cast<int>(error);
    errors.message = std::move(message);
    errors.source = std::move(source);
    return false;
  }

  bool SetUpTls();
  bool SetUpProxies();
  bool OpenAccessLog();
  bool Listen();
  bool AdoptListener();
  bool ShareListener();
  bool ListenForMetrics();
  Loop& LeastBusy(Loop& accepting);
  void Accept(Loop& loop);
  void OnAccept(Loop& loop, Loop& target, boost::system::error_code ec, tcp::socket socket);
  void Sweep(Loop& loop);
  bool WaitUntil(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& done);
  bool WaitForConnections(std::chrono::steady_clock::time_point deadline);

  lwServerOptions options;
  lw::detail::RootFolder root;
  lw::detail::PluginLoader plugins;
  lw::detail::RequestRouter router;
  lw::detail::SessionRegistry registry;
  lw::detail::EntryPointPool pool;
  lw::detail::WebSocketThreads webSockets;  // the handlers of accepted WebSocket upgrades
  lw::detail::BlockingCallWatch watch{kBlockingCallPatience};  // before the loops, which use it
  std::unique_ptr<lw::detail::AccessLog> accessLog;  // the file or standard output, when no hook is set
  std::function<void(const std::string&)> log;       // the access log, or the hook
  // Before the loops: connections left in them at the end still reach these as they go.
  lw::detail::TlsContexts tls;
  bool tlsOn = false;
  lw::detail::TrustedProxies trustedProxies;
  lw::detail::ServerMetrics metrics;
  lw::detail::MetricsListener metricsListener;
  std::optional<lw::detail::SessionContext> sessionContext;
  std::vector<std::unique_ptr<Loop>> loops;
  // The bound socket; each loop accepts on a descriptor of its own. It is held by an
  // io_context that no thread runs, so that no loop is woken for what arrives on it.
  asio::io_context listenerIo{1};
  tcp::acceptor acceptor;
  lw::detail::lwErrorState errors;
  std::string host;
  uint16_t port = 0;
  bool started = false;
  bool stopped = false;
  std::mutex stopMutex;
};

bool lwWebServer::Impl::SetUpTls() {
  if (options.tlsCertFile.empty() && options.tlsKeyFile.empty()) return true;
  if (options.tlsCertFile.empty() || options.tlsKeyFile.empty()) {
    return Fail(lwNetError::InvalidArgument, "HTTPS needs both a certificate and a key file",
                "lwWebServer::Start");
  }
  std::string error;
  if (!tls.Load(options.tlsCertFile, options.tlsKeyFile, error)) {
    return Fail(lwNetError::TlsSetup, error, "lwWebServer::Start");
  }
  tlsOn = true;
  return true;
}

bool lwWebServer::Impl::SetUpProxies() {
  std::string error = lw::detail::CheckTrustedProxies(options.trustedProxies, trustedProxies);
  if (!error.empty()) return Fail(lwNetError::InvalidArgument, "trusted proxy " + error, "lwWebServer::Start");
  if (options.proxyProtocol && trustedProxies.Empty()) {
    return Fail(lwNetError::InvalidArgument,
                "a listener that expects the PROXY header needs the addresses of the trusted proxies",
                "lwWebServer::Start");
  }
  return true;
}

bool lwWebServer::Impl::OpenAccessLog() {
  if (options.accessLog) return true;
  int fd = STDOUT_FILENO;
  if (!options.accessLogFile.empty()) {
    fd = OpenForAppend(options.accessLogFile);
    if (fd < 0) {
      return Fail(lwNetError::InvalidArgument,
                  options.accessLogFile + ": cannot open the access log: " + std::strerror(errno),
                  "lwWebServer::Start");
    }
  }
  accessLog = std::make_unique<lw::detail::AccessLog>(fd, lw::detail::AccessLog::kDefaultBufferLimit,
                                                      fd != STDOUT_FILENO);
  return true;
}

// A socket that its parent (systemd) bound and listens on: served as it is.
bool lwWebServer::Impl::AdoptListener() {
  const int fd = options.listenDescriptor;
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  int listening = 0;
  socklen_t flagLength = sizeof listening;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flagLength) != 0 || listening == 0 ||
      (address.ss_family != AF_INET && address.ss_family != AF_INET6)) {
    return Fail(lwNetError::InvalidArgument,
                "descriptor " + std::to_string(fd) + " is not a listening TCP socket", "lwWebServer::Start");
  }
  boost::system::error_code ec;
  acceptor.assign(address.ss_family == AF_INET ? tcp::v4() : tcp::v6(), fd, ec);
  tcp::endpoint local = ec ? tcp::endpoint() : acceptor.local_endpoint(ec);
  if (ec) {
    return Fail(lwNetError::InvalidArgument, "cannot serve descriptor " + std::to_string(fd) + ": " + ec.message(),
                "lwWebServer::Start");
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  host = local.address().to_string();
  port = local.port();
  return true;
}

bool lwWebServer::Impl::Listen() {
  if (options.listenDescriptor >= 0) return AdoptListener();
  boost::system::error_code ec;
  asio::ip::address address = asio::ip::make_address(options.host, ec);
  if (ec) {
    tcp::resolver resolver(loops.front()->io);
    auto results = resolver.resolve(options.host, "", ec);
    if (ec || results.empty()) {
      return Fail(lwNetError::NameResolution, "cannot resolve the listen host " + options.host,
                  "lwWebServer::Start");
    }
    address = results.begin()->endpoint().address();
  }
  tcp::endpoint endpoint(address, options.port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    boost::system::error_code ignored;  // the message is about the failure above, not the close
    acceptor.close(ignored);
    return Fail(lwNetError::InvalidArgument,
                "cannot listen on " + options.host + ":" + std::to_string(options.port) + ": " +
                    ec.message(),
                "lwWebServer::Start");
  }
  tcp::endpoint local = acceptor.local_endpoint(ec);
  host = local.address().to_string();
  port = local.port();
  return true;
}

bool lwWebServer::Impl::ShareListener() {
  for (auto& loop : loops) {
    int fd = ::dup(acceptor.native_handle());
    boost::system::error_code ec;
    if (fd >= 0) loop->acceptor.emplace(loop->io).assign(acceptor.local_endpoint(ec).protocol(), fd, ec);
    if (fd < 0 || ec) {
      if (fd >= 0 && ec) ::close(fd);
      return Fail(lwNetError::InvalidArgument, "cannot share the listening socket: " +
                  (fd < 0 ? std::string(std::strerror(errno)) : ec.message()), "lwWebServer::Start");
    }
  }
  // One idle loop woken per new connection, not all of them; where that cannot be had (no
  // /proc, an older kernel), every loop still hears of each connection, and the log says so.
  std::size_t exclusive = 0;
  for (auto& loop : loops) exclusive += lw::detail::MakeWakeExclusive(loop->acceptor->native_handle()) ? 1 : 0;
  if (exclusive < loops.size()) {
    log("lwWebServer: " + std::to_string(loops.size() - exclusive) + " of " + std::to_string(loops.size()) +
        " I/O loops could not be woken alone for new connections (EPOLLEXCLUSIVE); each of them is woken for "
        "every new connection");
  }
  return true;
}

bool lwWebServer::Impl::ListenForMetrics() {
  if (options.metricsListen.empty()) return true;
  std::string error;
  auto render = [this] {
    return metrics.Render({registry.Count(), pool.Running(), pool.Queued()});
  };
  if (!metricsListener.Start(options.metricsListen, render, error)) {
    return Fail(lwNetError::InvalidArgument, error, "lwWebServer::Start");
  }
  return true;
}

// The next connection this loop accepts goes to the loop with the fewest open connections (this
// one when it is among them): which loop's accept the kernel wakes is chance, and kept
// connections would otherwise stay piled on a few loops while others idle.
Loop& lwWebServer::Impl::LeastBusy(Loop& accepting) {
  Loop* least = &accepting;
  int fewest = accepting.connections.load(std::memory_order_relaxed);
  for (auto& loop : loops) {
    const int open = loop->connections.load(std::memory_order_relaxed);
    if (open < fewest) {
      least = loop.get();
      fewest = open;
    }
  }
  return *least;
}

void lwWebServer::Impl::Accept(Loop& loop) {
  Loop& target = LeastBusy(loop);
  loop.accepting.store(true);
  loop.acceptor->async_accept(target.io, loop.peer,
                              [this, &loop, &target](boost::system::error_code ec, tcp::socket socket) {
                                OnAccept(loop, target, ec, std::move(socket));
                              });
}

void lwWebServer::Impl::OnAccept(Loop& loop, Loop& target, boost::system::error_code ec, tcp::socket socket) {
  loop.accepting.store(false);
  if (ec == asio::error::operation_aborted || !loop.acceptor->is_open()) return;
  if (ec) {
    // Out of descriptors or a similar passing state: try again shortly instead of spinning.
    loop.retryTimer.expires_after(kAcceptRetryDelay);
    loop.retryTimer.async_wait([this, &loop](boost::system::error_code waitError) {
      if (!waitError && loop.acceptor->is_open()) Accept(loop);
    });
    return;
  }
  if (options.proxyProtocol) {
    lw::detail::StartProxiedSession(std::move(socket), loop.peer, *sessionContext, target.Slot());
  } else {
    lw::detail::StartHttpSession(std::move(socket), loop.peer, *sessionContext, target.Slot());
  }
  Accept(loop);
}

// Expires the loop's overdue connections, then comes again, until the loop stops.
void lwWebServer::Impl::Sweep(Loop& loop) {
  registry.ExpireOverdue(std::chrono::steady_clock::now(), loop.index);
  loop.sweepTimer.expires_after(kSweepInterval);
  loop.sweepTimer.async_wait([this, &loop](boost::system::error_code ec) {
    if (!ec) Sweep(loop);
  });
}

bool lwWebServer::Impl::WaitUntil(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& done) {
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool lwWebServer::Impl::WaitForConnections(std::chrono::steady_clock::time_point deadline) {
  return WaitUntil(deadline, [this] { return registry.Count() == 0; });
}

lwWebServer::lwWebServer(lwServerOptions options)
    : impl_(std::make_unique<Impl>(this, std::move(options))) {}

lwWebServer::~lwWebServer() { Stop(); }

bool lwWebServer::AddPlugin(const std::string& file, const std::string& settingsFile) {
  impl_->errors.Clear();
  if (impl_->started) {
    return impl_->Fail(lwNetError::InvalidArgument, "plug-ins are added before Start",
                       "lwWebServer::AddPlugin");
  }
  std::string error;
  if (!impl_->plugins.Add(file, settingsFile, error)) {
    return impl_->Fail(lwNetError::InvalidArgument, error, "lwWebServer::AddPlugin");
  }
  return true;
}

bool lwWebServer::Start() {
  Impl& impl = *impl_;
  impl.errors.Clear();
  if (impl.started) {
    return impl.Fail(lwNetError::InvalidArgument, "the server is already started", "lwWebServer::Start");
  }
  if (!impl.root.Exists()) {
    return impl.Fail(lwNetError::InvalidArgument, impl.options.root + ": the root is not a folder",
                     "lwWebServer::Start");
  }
  if (!impl.SetUpTls() || !impl.SetUpProxies() || !impl.OpenAccessLog()) {
    impl.accessLog.reset();
    return false;
  }
  std::string error;
  if (!impl.plugins.LoadAll(this, error)) {
    impl.accessLog.reset();
    return impl.Fail(lwNetError::InvalidArgument, error, "lwWebServer::Start");
  }
  // The access log also carries what the server has to report: failures nothing else caught,
  // and a listener that wakes every loop.
  std::function<void(const std::string&)> log = impl.options.accessLog;
  if (!log) log = [&impl](const std::string& line) { impl.accessLog->Write(line); };
  impl.log = log;
  if (!impl.Listen() || !impl.ShareListener() || !impl.ListenForMetrics()) {
    boost::system::error_code ignored;
    impl.acceptor.close(ignored);
    for (auto& loop : impl.loops) loop->acceptor.reset();
    impl.plugins.UnloadAll(this);
    impl.accessLog.reset();
    return false;
  }
  impl.router.reportFailure = log;
  impl.pool.SetReporter(log);
  for (auto& loop : impl.loops) loop->threads.SetReporter(log);
  impl.sessionContext.emplace(lw::detail::SessionContext{impl.router, impl.options, impl.registry, impl.pool,
                                                         std::move(log), impl.tlsOn ? &impl.tls : nullptr,
                                                         &impl.trustedProxies,
                                                         impl.options.metricsListen.empty() ? nullptr : &impl.metrics,
                                                         &impl.webSockets});
  impl.started = true;
  for (auto& loop : impl.loops) {
    impl.Accept(*loop);
    impl.Sweep(*loop);
  }
  impl.pool.Start();
  std::vector<lw::detail::LoopThreads*> watched;
  for (auto& loop : impl.loops) {
    loop->threads.Start();
    watched.push_back(&loop->threads);
  }
  impl.watch.Start(std::move(watched));
  return true;
}

std::string lwWebServer::Host() const { return impl_->host; }

uint16_t lwWebServer::Port() const { return impl_->port; }

uint16_t lwWebServer::MetricsPort() const { return impl_->metricsListener.Port(); }

std::string lwWebServer::Address() const {
  const std::string& host = impl_->host;
  std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return std::string(impl_->tlsOn ? "https://" : "http://") + shown + ":" + std::to_string(impl_->port);
}

void lwWebServer::Stop() {
  Impl& impl = *impl_;
  std::lock_guard lock(impl.stopMutex);
  if (!impl.started || impl.stopped) return;
  impl.stopped = true;
  auto graceEnd = std::chrono::steady_clock::now() + impl.options.stopGrace;
  if (!impl.options.healthPath.empty()) {
    // Balancers learn of the stop from the health path's 503 and drain this server: new
    // connections are still answered, one request each, for the grace time.
    impl.registry.BeginStop(true);
    std::this_thread::sleep_until(graceEnd);
    graceEnd = std::chrono::steady_clock::now() + kAfterDrainWait;
  }
  for (auto& loop : impl.loops) {
    asio::post(loop->io, [&loop = *loop] {
      boost::system::error_code ignored;
      loop.acceptor->close(ignored);
      loop.retryTimer.cancel();
      loop.listenerClosed.store(true);
    });
  }
  boost::system::error_code ignored;
  impl.acceptor.close(ignored);  // no thread runs its io_context
  impl.webSockets.Stop();  // open WebSockets are closed with 1001 by the stop below
  if (impl.registry.Draining()) {
    impl.registry.EndDrain();
  } else {
    impl.registry.BeginStop();
  }
  // Each loop's accept ends (aborted by the close) in its own loop. One left queued when the
  // loops stop would be destroyed with its loop, and with it a socket of a loop that may have
  // been destroyed before.
  impl.WaitUntil(std::chrono::steady_clock::now() + kAbortWait, [&impl] {
    for (auto& loop : impl.loops) {
      if (!loop->listenerClosed.load() || loop->accepting.load()) return false;
    }
    return true;
  });
  // Running requests, queued ones included, have the grace time to finish and be answered;
  // then the connections still open are closed and queued requests dropped.
  if (!impl.WaitForConnections(graceEnd)) {
    impl.pool.Close();
    impl.registry.ExpireAll();
    impl.WaitForConnections(std::chrono::steady_clock::now() + kAbortWait);
  }
  impl.pool.Close();
  impl.watch.Stop();
  for (auto& loop : impl.loops) {
    loop->keepRunning.reset();
    loop->io.stop();
  }
  // An entry point still running past the grace time, on a thread that has left its loop or on
  // one of the pool, is waited for here: the plug-in's unload (which may destroy what its entry
  // points use) runs only once the last of them has returned.
  for (auto& loop : impl.loops) loop->threads.Join();
  // The closes posted above may not have run before the loops stopped; with no thread left in
  // them, the listening socket is closed here, so the port is free once Stop returns.
  for (auto& loop : impl.loops) loop->acceptor->close(ignored);
  // WebSocket handlers run plug-in code: each must have returned before its plug-in goes. One
  // whose connection outlived the grace time is told it ended.
  impl.webSockets.EndAll(lw::detail::lwFail(lwNetError::NotConnected, "the server stopped"));
  impl.webSockets.Wait();
  impl.pool.Join();
  impl.plugins.UnloadAll(this);
  impl.metricsListener.Stop();
  if (impl.accessLog) {
    const auto now = std::chrono::steady_clock::now();
    impl.accessLog->Close(std::clamp(graceEnd, now + kLeastLogFlush, now + lw::detail::AccessLog::kDefaultFlushWait));
    impl.accessLog.reset();
  }
}

bool lwWebServer::ReloadTls() {
  Impl& impl = *impl_;
  impl.errors.Clear();
  if (!impl.tlsOn) {
    return impl.Fail(lwNetError::InvalidArgument, "the server does not speak HTTPS", "lwWebServer::ReloadTls");
  }
  std::string error;
  if (!impl.tls.Load(impl.options.tlsCertFile, impl.options.tlsKeyFile, error)) {
    return impl.Fail(lwNetError::TlsSetup, error + "; the certificate in use is kept", "lwWebServer::ReloadTls");
  }
  return true;
}

bool lwWebServer::ReopenAccessLog() {
  Impl& impl = *impl_;
  impl.errors.Clear();
  if (!impl.accessLog || impl.options.accessLogFile.empty()) return true;  // standard output or a hook
  const int fd = OpenForAppend(impl.options.accessLogFile);
  if (fd < 0) {
    return impl.Fail(lwNetError::InvalidArgument,
                     impl.options.accessLogFile + ": cannot reopen the access log: " + std::strerror(errno) +
                         "; it goes on in the old file",
                     "lwWebServer::ReopenAccessLog");
  }
  impl.accessLog->Switch(fd);
  return true;
}

std::optional<std::string> lwWebServer::GetRelativePath(std::string_view path) const {
  return impl_->root.RelativePath(path);
}

int lwWebServer::ErrorCode() const { return impl_->errors.code; }

std::string lwWebServer::ErrorMessage() const { return impl_->errors.message; }

std::string lwWebServer::ErrorSource() const { return impl_->errors.source; }
