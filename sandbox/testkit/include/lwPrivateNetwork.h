// A private network namespace for the test process, so that it may own port 80 on loopback.
#pragma once

#include <string>

namespace lwtest {

// Moves the calling process into a new network namespace with its loopback up: as root with a
// plain network namespace, otherwise inside a new user namespace where that is allowed. Must be
// called before the process starts any thread. Returns an empty text on success, or why not.
std::string EnterPrivateNetwork();

}  // namespace lwtest
