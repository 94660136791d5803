// The connection race: one socket per attempt, a stagger timer that starts the next attempt,
// and a deadline timer that ends them all.
#include "lwHappyEyeballs.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <memory>
#include <optional>

namespace lw::detail {

// Alternates the families, IPv6 first, keeping the given order within each. For example, v6 {a, b,
// c} and v4 {x} give a, x, b, c: once one family runs out, the rest of the other follows.
std::vector<tcp::endpoint> lwInterleaveFamilies(const std::vector<tcp::endpoint>& endpoints) {
  std::vector<tcp::endpoint> v6, v4, order;
  for (const auto& endpoint : endpoints) (endpoint.address().is_v6() ? v6 : v4).push_back(endpoint);
  for (size_t i = 0; i < std::max(v6.size(), v4.size()); ++i) {
    if (i < v6.size()) order.push_back(v6[i]);
    if (i < v4.size()) order.push_back(v4[i]);
  }
  return order;
}

namespace {

// Handlers capture `this` and run only inside Run(), on the calling thread, so the state needs no
// lock. An index means the same address in order_ and sockets_; a slot stays null until its
// attempt starts.
class Race {
 public:
  Race(asio::io_context& context, std::vector<tcp::endpoint> order,
       std::chrono::milliseconds attemptDelay)
      : context_(context),
        order_(std::move(order)),
        attemptDelay_(attemptDelay),
        stagger_(context),
        deadline_(context) {
    sockets_.resize(order_.size());
  }

  // Returns once no handler is left, including those of cancelled timers and closed sockets, so
  // none can reach a destroyed Race. An empty list is decided in StartNext(), before the context
  // runs.
  void Run(const lwDeadline& deadline) {
    deadline_.expires_at(deadline.at);
    deadline_.async_wait([this](const error_code& ec) {
      if (ec || decided_) return;
      timedOut_ = true;
      Decide();
    });
    StartNext();
    // A context that ran out of work earlier stays stopped, and run() would return at once without
    // this.
    context_.restart();
    context_.run();
  }

  std::optional<size_t> Winner() const { return winner_; }
  // Call only when Winner() holds a value.
  tcp::socket TakeWinner() { return std::move(*sockets_[*winner_]); }
  const tcp::endpoint& Endpoint(size_t i) const { return order_[i]; }
  bool TimedOut() const { return timedOut_; }
  bool AnyRefused() const { return anyRefused_; }
  const error_code& LastError() const { return lastError_; }

 private:
  // Starts at most one attempt; the loop goes round only when a socket cannot be opened. With a
  // 250 ms delay, attempts start at 0, 250 and 500 ms; if the first fails at 40 ms, the next start
  // at 40 and 290 ms.
  void StartNext() {
    while (!decided_ && next_ < order_.size()) {
      const size_t i = next_++;
      auto socket = std::make_unique<tcp::socket>(context_);
      error_code ec;
      socket->open(order_[i].protocol(), ec);
      if (ec) {  // this family is not available here: on to the next address
        lastError_ = ec;
        continue;
      }
      ++running_;
      socket->async_connect(order_[i], [this, i](const error_code& result) { Ended(i, result); });
      sockets_[i] = std::move(socket);
      stagger_.expires_after(attemptDelay_);
      stagger_.async_wait([this](const error_code& waited) {
        if (!waited && !decided_) StartNext();
      });
      return;
    }
    // While attempts are still running, the outcome is left to Ended() or the deadline.
    if (!decided_ && running_ == 0) Decide();  // every address failed or could not be tried
  }

  void Ended(size_t i, const error_code& result) {
    --running_;
    // Sockets closed by Decide() also end here, with an aborted result that must not replace
    // lastError_.
    if (decided_) return;
    if (!result) {
      winner_ = i;
      Decide();
      return;
    }
    lastError_ = result;
    if (result == asio::error::connection_refused) anyRefused_ = true;
    error_code ignored;
    sockets_[i]->close(ignored);
    // A failed attempt does not wait out its head start (RFC 8305, section 5).
    stagger_.cancel();
    StartNext();
  }

  // The race is over: every attempt but the winner is closed, the timers stop.
  void Decide() {
    decided_ = true;
    stagger_.cancel();
    deadline_.cancel();
    for (size_t i = 0; i < sockets_.size(); ++i) {
      if (!sockets_[i] || (winner_ && *winner_ == i)) continue;
      error_code ignored;
      sockets_[i]->close(ignored);
    }
  }

  asio::io_context& context_;
  std::vector<tcp::endpoint> order_;
  std::chrono::milliseconds attemptDelay_;
  asio::steady_timer stagger_;
  asio::steady_timer deadline_;
  std::vector<std::unique_ptr<tcp::socket>> sockets_;
  size_t next_ = 0;
  int running_ = 0;
  bool decided_ = false;
  bool timedOut_ = false;
  bool anyRefused_ = false;
  std::optional<size_t> winner_;
  // Reported when there was no address to try.
  error_code lastError_ = asio::error::host_not_found;
};

}  // namespace

lwFailure lwRaceConnect(asio::io_context& context, const std::vector<tcp::endpoint>& endpoints,
                        const lwDeadline& deadline, std::chrono::milliseconds attemptDelay,
                        tcp::socket& winner, tcp::endpoint& reached) {
  Race race(context, lwInterleaveFamilies(endpoints), attemptDelay);
  race.Run(deadline);
  if (const auto index = race.Winner()) {
    winner = race.TakeWinner();
    reached = race.Endpoint(*index);
    return {};
  }
  // A time-out outranks earlier failures, and one refusal outranks other errors, even later ones.
  if (race.TimedOut())
    return lwFail(lwNetError::ConnectTimeout,
                  "no connection within " + lwDurationText(deadline.length), beast::error::timeout);
  if (race.AnyRefused())
    return lwFail(lwNetError::ConnectionRefused, race.LastError().message(),
                  asio::error::connection_refused);
  return lwFail(lwNetError::ConnectFailed, race.LastError().message(), race.LastError());
}

}  // namespace lw::detail
