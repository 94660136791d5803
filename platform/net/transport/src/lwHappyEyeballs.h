// Connecting to a host with several addresses the way RFC 8305 ("Happy Eyeballs") asks: the
// addresses in turn, IPv6 first and the families alternating, each attempt given a head start
// before the next begins (sooner when it fails), the first to connect wins and the others are
// closed. A host whose IPv6 route swallows packets is reached over IPv4 after the head start
// instead of after the whole connect time-out.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <vector>

#include "lwByteSource.h"
#include "lwErrorState.h"

namespace lw::detail {

using tcp = asio::ip::tcp;

// RFC 8305's recommended Connection Attempt Delay.
inline constexpr std::chrono::milliseconds kAttemptDelay{250};

// The endpoints in the order they are tried: IPv6 first, then one of each family in turn,
// each family keeping the resolver's order.
std::vector<tcp::endpoint> lwInterleaveFamilies(const std::vector<tcp::endpoint>& endpoints);

// Races attempts to the endpoints (in lwInterleaveFamilies order) on the context, running it on
// the calling thread until the race is decided; every attempt ends by the deadline. On success
// `winner` is the connected socket and `reached` its peer.
lwFailure lwRaceConnect(asio::io_context& context, const std::vector<tcp::endpoint>& endpoints,
                        const lwDeadline& deadline, std::chrono::milliseconds attemptDelay,
                        tcp::socket& winner, tcp::endpoint& reached);

}  // namespace lw::detail
