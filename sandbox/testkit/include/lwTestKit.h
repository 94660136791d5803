// The test kit: local stand-ins for the outside world, for the GoogleTest tests of every
// component. Everything listens on loopback only, on free ports.
#pragma once

#include <string>

#include "lwH2oServer.h"
#include "lwEchoServer.h"
#include "lwKnownBytes.h"
#include "lwLinePeer.h"
#include "lwLoopbackListener.h"
#include "lwNginxServer.h"
#include "lwPeerProcess.h"
#include "lwPrivateNames.h"
#include "lwRawResponder.h"
#include "lwSandboxSite.h"
#include "lwWaitFor.h"

namespace lwtest {

// Paths of the source and build trees, for tests that start scripts or programs.
std::string SourceDir();  // the repository root
std::string CaFile();     // PEM of the sandbox CA (made once per build tree, reused)
int FreePort();           // a free TCP port on 127.0.0.1 (bind to 0, read, close); 0 on failure

}  // namespace lwtest
