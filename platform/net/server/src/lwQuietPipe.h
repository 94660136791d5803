// SIGPIPE on the server's own threads. A write to a connection the peer has reset raises
// SIGPIPE, whose default action ends the process, unless the write says MSG_NOSIGNAL; sendfile
// and write (the access log on a pipe) cannot say it. Every thread the server starts blocks the
// signal instead, so such a write only fails with EPIPE, and the signal it left pending on the
// thread is taken back.
#pragma once

namespace lw::detail {

// At the start of each thread the server starts.
void BlockSigpipeOnThisThread();
// After a write of this thread failed with EPIPE: takes the SIGPIPE it raised off the thread.
void TakeBackSigpipe();

}  // namespace lw::detail
