// Each event loop waits for new connections on its own descriptor of the one listening socket.
// Asio adds that descriptor to the loop's epoll set without EPOLLEXCLUSIVE, so the kernel wakes
// every idle loop for each new connection, and all but one find nothing to accept. Added again
// with EPOLLEXCLUSIVE, a connection wakes one idle loop, and a busy loop finds it marked ready
// when it next waits.
#pragma once

namespace lw::detail {

// Re-adds fd, already in an epoll set of this process, to that set with EPOLLEXCLUSIVE and its
// events and data as they were. False, with the registration unchanged, when the set cannot be
// found or fd's events do not allow it (only EPOLLIN, EPOLLOUT, EPOLLERR, EPOLLHUP and EPOLLET
// may go with EPOLLEXCLUSIVE; EPOLLPRI, which a listening socket never raises, is dropped).
bool MakeWakeExclusive(int fd);

}  // namespace lw::detail
