// PeerProcess with small shell stand-ins: the ready file, the output, signals, and that Stop()
// ends everything the server started.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "lwPeerProcess.h"
#include "lwTestKit.h"

namespace {

using namespace std::chrono_literals;

lwtest::PeerOptions ReadyWait(std::chrono::milliseconds wait) {
  lwtest::PeerOptions options;
  options.ready_wait = wait;
  return options;
}

// A stand-in server written in sh: `script` runs with the ready file's path in $READY.
std::unique_ptr<lwtest::PeerProcess> StartScript(const std::string& script,
                                                 lwtest::PeerOptions options = {}) {
  // PeerProcess appends "--ready-file <path>": $1 and $2 of the script.
  return lwtest::PeerProcess::Start("stand-in", {"/bin/sh", "-c", "READY=$2; " + script, "sh"},
                                    options);
}

// Writes the ready file the way every server must: FILE.tmp, then rename.
const std::string kReady =
    "printf '{\"port\": 4242, \"tls_port\": 4243, \"name\": \"demo\"}' > $READY.tmp; "
    "mv $READY.tmp $READY; ";

bool ProcessGone(pid_t pid) { return kill(pid, 0) != 0; }

using lwtest::WaitFor;

TEST(PeerProcess, ReadsPortsAndValuesOfTheReadyFile) {
  auto peer = StartScript("echo starting; " + kReady + "exec sleep 60");
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(peer->Port("port"), 4242);
  EXPECT_EQ(peer->Port("tls_port"), 4243);
  EXPECT_EQ(peer->Port("name"), -1) << "a text is no port";
  EXPECT_EQ(peer->Port("missing"), -1);
  EXPECT_EQ(peer->Value("name"), "demo");
  EXPECT_EQ(peer->Value("port"), "4242");
  EXPECT_EQ(peer->Value("missing"), "");
  EXPECT_TRUE(peer->Running());
  EXPECT_GT(peer->Pid(), 0);
  EXPECT_EQ(peer->Output(), "starting\n");
}

TEST(PeerProcess, FailsAtOnceWithTheOutputWhenTheServerEndsFirst) {
  testing::internal::CaptureStderr();
  auto peer = StartScript("echo cannot bind >&2; exit 3", ReadyWait(60s));
  std::string message = testing::internal::GetCapturedStderr();
  EXPECT_EQ(peer, nullptr);
  EXPECT_NE(message.find("stand-in ended before it was ready (status 3)"), std::string::npos)
      << message;
  EXPECT_NE(message.find("cannot bind"), std::string::npos) << message;
}

TEST(PeerProcess, GivesUpWhenNoReadyFileComesInTime) {
  testing::internal::CaptureStderr();
  auto peer = StartScript("echo waiting; exec sleep 60", ReadyWait(300ms));
  std::string message = testing::internal::GetCapturedStderr();
  EXPECT_EQ(peer, nullptr);
  EXPECT_NE(message.find("was not ready within 300 ms"), std::string::npos) << message;
  EXPECT_NE(message.find("waiting"), std::string::npos) << message;
}

TEST(PeerProcess, WaitsForAWholeReadyFile) {
  // An empty file and half an object first: neither counts as ready.
  auto peer = StartScript(": > $READY; printf '{\"port\": 1' > $READY; sleep 0.2; " + kReady +
                          "exec sleep 60");
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(peer->Port("port"), 4242);
}

TEST(PeerProcess, SignalReachesTheServer) {
  auto peer = StartScript("trap 'echo got USR1; exit 0' USR1; " + kReady +
                          "while :; do sleep 0.05; done");
  ASSERT_NE(peer, nullptr);
  peer->Signal(SIGUSR1);
  EXPECT_TRUE(WaitFor([&] { return !peer->Running(); }));
  // The whole group gets it: the shell's sleep too, which the shell may report.
  EXPECT_NE(peer->Output().find("got USR1\n"), std::string::npos) << peer->Output();
}

TEST(PeerProcess, StopEndsTheWholeProcessGroup) {
  // The server starts a helper of its own that would outlive a plain kill of the server.
  auto peer = StartScript("sleep 60 & echo $! > $2.helper; " + kReady + "wait");
  ASSERT_NE(peer, nullptr);
  std::ifstream helper_file(peer->Dir() + "/ready.json.helper");
  pid_t helper = 0;
  helper_file >> helper;
  ASSERT_GT(helper, 0);
  pid_t server = peer->Pid();
  peer->Stop();
  EXPECT_FALSE(peer->Running());
  EXPECT_TRUE(WaitFor([&] { return ProcessGone(helper); })) << "helper " << helper;
  EXPECT_TRUE(ProcessGone(server));
}

TEST(PeerProcess, StopKillsAServerThatIgnoresTerm) {
  auto peer = StartScript("trap '' TERM; " + kReady + "while :; do sleep 0.05; done");
  ASSERT_NE(peer, nullptr);
  pid_t server = peer->Pid();
  testing::internal::CaptureStderr();
  peer->Stop();
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ProcessGone(server));
}

// A test that stopped its peer (SIGSTOP) and failed before resuming it: Stop() still ends the
// peer with SIGTERM, without sitting out the wait for a SIGKILL.
TEST(PeerProcess, StopEndsAStoppedServerWithTerm) {
  auto peer = StartScript(kReady + "exec sleep 60");
  ASSERT_NE(peer, nullptr);
  pid_t server = peer->Pid();
  peer->Signal(SIGSTOP);
  testing::internal::CaptureStderr();
  peer->Stop();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.find("ignored SIGTERM"), std::string::npos) << said;
  EXPECT_TRUE(ProcessGone(server));
}

// A test process killed outright runs no destructor: its servers must end all the same.
TEST(PeerProcess, TheServerEndsWhenTheTestProcessIsKilled) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  pid_t test_process = fork();
  ASSERT_GE(test_process, 0);
  if (test_process == 0) {
    auto peer = StartScript("printf '{\"pid\": %d}' $$ > $READY.tmp; mv $READY.tmp $READY; "
                            "exec sleep 60");
    int server = peer ? peer->Port("pid") : -1;
    [[maybe_unused]] ssize_t written = write(pipe_fds[1], &server, sizeof server);
    kill(getpid(), SIGKILL);
  }
  close(pipe_fds[1]);
  int server = -1;
  ASSERT_EQ(read(pipe_fds[0], &server, sizeof server), static_cast<ssize_t>(sizeof server));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(test_process, &status, 0);
  ASSERT_GT(server, 0);
  EXPECT_TRUE(WaitFor([&] { return ProcessGone(server); })) << "server " << server;
}

}  // namespace
