// wschat: the address rules, the log window, MAIN on the headless console with scripted keys,
// the program piped (a peer that stops answering, a script on standard input) and in tmux.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <sstream>
#include <thread>

#include "WsChat.h"
#include "lwConsoleTesting.h"
#include "lwPeerProcess.h"
#include "lwPipedProcess.h"
#include "lwProgramRun.h"
#include "lwTestKit.h"
#include "lwTmuxSession.h"

using namespace std::chrono_literals;

namespace {

// The sandbox echo server; its own pings are rare here (the default) so they do not show in
// the log.
using lwtest::EchoServer;
using lwtest::WaitFor;

TEST(WsChatAddress, TrimLowerCaseAndSchemeRules) {
  struct Case {
    std::string argument;
    std::string settled;
    const char* why;
  };
  const Case cases[] = {
      {"  WS://Example.COM/Chat  ", "ws://example.com/chat", "trimmed, lower case, path included"},
      {"wss://host/x", "wss://host/x", "wss keeps its scheme"},
      {"host:8080/echo", "ws://host:8080/echo", "no scheme: ws:// in front"},
      {"http://host/", "ws://http://host/", "another scheme: two schemes"},
      {"ws:\\\\host\\echo", "ws:\\\\host\\echo", "backslash form kept as it is"},
      {"WSS:\\\\Host\\Echo", "wss:\\\\host\\echo", "backslash form of wss, lower-cased"},
      {"ws:/host", "ws://ws:/host", "one slash is no prefix"},
      {"   ", "ws://", "only blanks"},
      {"\tWS://Host/Echo\n", "ws://\tws://host/echo\n", "a tab or a line break is not a blank"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(SettleAddress(c.argument), c.settled);
  }
}

// ---- the log window ----

class WsChatLog : public ::testing::Test {
 protected:
  void SetUp() override {
    ForgetStatusLog();
    console_ = &UseHeadlessConsole(25, 80);
  }
  std::string Row(int row) const { return console_->RowText(*StatusLogWindow(), row); }
  std::string Color(int row, int col = 0) const { return console_->ColorAt(*StatusLogWindow(), row, col); }
  lwHeadlessConsole* console_ = nullptr;
};

TEST_F(WsChatLog, FirstEntryOpensTheWindowAndEachEntryTakesItsColor) {
  EXPECT_EQ(StatusLogWindow(), nullptr);
  STATUSLOG(kConnecting, "ws://h/echo");
  ASSERT_NE(StatusLogWindow(), nullptr);
  EXPECT_EQ(console_->Titles().back(), "LOG");
  EXPECT_EQ(Row(0), "");
  EXPECT_EQ(Color(0, 44), "n/w");  // cleared in black on white, 45 columns wide
  EXPECT_EQ(Color(29, 44), "n/w");  // and 30 rows high
  EXPECT_EQ(Color(30, 0), "");

  struct Entry {
    int code;
    std::optional<std::string> message;
    std::string row;
    std::string color;
  };
  const std::vector<Entry> entries = {
      {kConnected, std::nullopt, "CONNECTED", "g/w"},
      {kSent, "typed", "SEND: typed", "b/w"},
      {kReceived, "", "RECV:", "w/b"},  // an empty message: the label alone
      {kPingReceived, "keep-alive", "PING: keep-alive", "bg/w"},
      {kPongReceived, "   ", "PONG:", "bg/w"},  // blanks are written (and trimmed by RowText)
      {kDisconnected, "why", "DISCONNECTED why", "r+/w"},
  };
  EXPECT_EQ(Row(1), "CONNECTING ws://h/echo");
  EXPECT_EQ(Color(1), "rb/w");
  int row = 2;
  for (const Entry& entry : entries) {
    SCOPED_TRACE(entry.row);
    STATUSLOG(entry.code, entry.message);
    EXPECT_EQ(Row(row), entry.row);
    EXPECT_EQ(Color(row), entry.color);
    // Only the entry's characters take its color, and the caller keeps the entry's color.
    EXPECT_EQ(Color(row, 44), "n/w");
    EXPECT_EQ(SetColor("w/n"), entry.color);
    ++row;
  }
  EXPECT_EQ(Color(6, 6), "bg/w");  // the blanks of the PONG entry
  EXPECT_EQ(console_->RowText(0), "");  // nothing went to the main console
}

TEST_F(WsChatLog, TheThirtiethEntryScrollsTheWindowUpOneRow) {
  for (int entry = 1; entry <= 29; ++entry) STATUSLOG(kReceived, "entry " + std::to_string(entry));
  EXPECT_EQ(Row(0), "");
  EXPECT_EQ(Row(1), "RECV: entry 1");
  EXPECT_EQ(Row(29), "RECV: entry 29");
  STATUSLOG(kReceived, "entry 30");
  EXPECT_EQ(Row(0), "RECV: entry 1");
  EXPECT_EQ(Row(28), "RECV: entry 29");
  EXPECT_EQ(Row(29), "RECV: entry 30");
}

TEST_F(WsChatLog, EntriesOfTwoThreadsStayWholeAndLeaveOnlyTheirOwnColor) {
  STATUSLOG(kConnected);
  SetColor("w/n");
  std::thread other([] {
    for (int i = 0; i < 14; ++i) STATUSLOG(kReceived, "from the other thread");
  });
  for (int i = 0; i < 14; ++i) STATUSLOG(kSent, "from the main thread");
  other.join();
  for (int row = 2; row < 30; ++row) {
    const std::string text = Row(row);
    EXPECT_TRUE(text == "RECV: from the other thread" || text == "SEND: from the main thread") << text;
  }
  EXPECT_EQ(SetColor("w/n"), "b/w");
}

// ---- MAIN on the headless console ----

// Runs MAIN on a thread of its own while the test adds keys. The headless script answers a
// poll at once, so between steps the test keeps it fed with 0 keys (no key within the poll)
// until what it waits for has happened.
class WsChatHeadless : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("SSL_CERT_FILE", lwtest::CaFile().c_str(), 1); }
  void SetUp() override {
    ASSERT_TRUE(server_.Started());
    ForgetStatusLog();
    console_ = &UseHeadlessConsole(25, 80);
  }
  void TearDown() override {
    if (main_.joinable()) main_.join();
  }

  void Start(std::vector<std::string> args, const std::vector<int>& keys) {
    console_->AddKeys(keys);
    console_->AddKeys(std::vector<int>(kIdleKeys, 0));
    main_ = std::thread([args = std::move(args)] { MAIN(lwArgs(args)); });
  }
  // Keeps the script fed with 0 keys until the condition holds. Keys are only taken once the
  // input loop runs (after CONNECTED), so feeding starts there and the script stays short.
  // The keys added match the time gone by, so a late wake-up of this thread cannot let the
  // script run dry (which would end the run with ESC).
  bool IdleUntil(const std::function<bool()>& condition) {
    auto last = std::chrono::steady_clock::now();
    return WaitFor([&] {
      if (condition()) return true;
      const auto now = std::chrono::steady_clock::now();
      if (LogShows("CONNECTED")) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
        console_->AddKeys(std::vector<int>(static_cast<size_t>(ms + 1) * kIdleKeysPerMs, 0));
      }
      last = now;
      return false;
    });
  }
  void Finish(const std::vector<int>& keys) {
    console_->AddKeys(keys);
    main_.join();
  }
  bool LogShows(const std::string& entry) const {
    lwConsoleWindow* log = StatusLogWindow();
    if (log == nullptr) return false;
    for (int row = 0; row < 30; ++row)
      if (console_->RowText(*log, row) == entry) return true;
    return false;
  }
  // The receive thread's last act is the DISCONNECTED entry; wait for it.
  bool ReceiveThreadEnded() const {
    return WaitFor([&] { return LogShows("DISCONNECTED"); });
  }
  std::vector<std::string> LogRows(int count) const {
    std::vector<std::string> rows;
    for (int row = 0; row < count; ++row) rows.push_back(console_->RowText(*StatusLogWindow(), row));
    return rows;
  }
  std::string LogColor(int row) const { return console_->ColorAt(*StatusLogWindow(), row, 0); }

  // A headless poll takes well under a microsecond (about 70 ns here): the head start keeps
  // MAIN polling for about 20 ms, and feeding adds more than a millisecond's worth per ms.
  static constexpr size_t kIdleKeys = 300'000;
  static constexpr size_t kIdleKeysPerMs = 25'000;
  EchoServer server_;
  lwHeadlessConsole* console_ = nullptr;
  std::thread main_;
};

bool IsReceiveThreadLine(const std::string& row) {
  return row.starts_with("send ping") || row == "exit PING failed" || row == "exiting receive thread";
}

TEST_F(WsChatHeadless, MainConsoleRowsAndColors) {
  for (const bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "wss" : "ws");
    ForgetStatusLog();
    console_ = &UseHeadlessConsole(25, 80);
    const std::string address = secure ? server_.Wss() : server_.Ws();
    // Backspace is echoed and kept; F1 (a negative code) is ignored.
    Start({address}, {'a', 'b', lwKey::Backspace, lwKey::F1, lwKey::Enter, 'c', 'd'});
    ASSERT_TRUE(IdleUntil([&] { return LogShows("SEND: ab\b") || LogShows("SEND: ab\xef\xbf\xbd"); }));
    Finish({lwKey::Esc});
    ASSERT_TRUE(ReceiveThreadEnded());

    struct Row {
      std::string text;
      std::string color;  // at column 0; empty: not checked (an empty row)
    };
    std::vector<Row> expected = {{"connecting to", "rb/w"}, {address, "rb/w"}};
    if (secure) {
      expected.push_back({"connected (using secure connection)", "g/w"});
      expected.push_back({"TLS_", "w+/n"});  // the cipher text, checked by its start
      expected.push_back({"", ""});
    } else {
      expected.push_back({"connected", "g/w"});
    }
    const std::vector<Row> rest = {{"Type a message, hit ENTER to send", "g/n"},
                                   {"ESC to exit...", "g/n"},
                                   {"", ""},
                                   {"ab\xef\xbf\xbd", "w/n"},  // BACKSPACE shows as U+FFFD
                                   {"cd", "b/w"},              // after ENTER: SEND:'s color
                                   {"", ""},
                                   {"disconnected", "r+/n"},
                                   {"Press any key to continue...", "r+/n"}};
    expected.insert(expected.end(), rest.begin(), rest.end());

    // The receive thread's own lines may come between the last rows; they are its business.
    std::vector<int> mainRows;
    for (int row = 0; row <= 34; ++row)
      if (!IsReceiveThreadLine(console_->RowText(row))) mainRows.push_back(row);
    ASSERT_GE(mainRows.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE("row " + std::to_string(mainRows[i]));
      const std::string text = console_->RowText(mainRows[i]);
      if (expected[i].text == "TLS_") {
        EXPECT_TRUE(text.starts_with("TLS_") && text.find(" bit keys") != std::string::npos) << text;
      } else {
        EXPECT_EQ(text, expected[i].text);
      }
      if (!expected[i].color.empty()) {
        EXPECT_EQ(console_->ColorAt(mainRows[i], 0), expected[i].color);
      }
    }
    EXPECT_EQ(console_->RowText(mainRows[expected.size()]), "");
    EXPECT_EQ(console_->Titles().front(), AppName() + " " + address);
    EXPECT_TRUE(console_->Boxes().empty());
  }
}

TEST_F(WsChatHeadless, ASentLineIsEchoedAndTheLogMatchesTheTypicalRun) {
  Start({server_.Ws()}, {'h', 'e', 'l', 'l', 'o', lwKey::Enter});
  ASSERT_TRUE(IdleUntil([&] { return LogShows("RECV: hello"); }));
  Finish({lwKey::Esc});
  ASSERT_TRUE(ReceiveThreadEnded());
  const std::vector<std::string> rows = {"", "CONNECTING " + server_.Ws(), "CONNECTED", "SEND: hello",
                                         "RECV: hello", "DISCONNECTED", ""};
  EXPECT_EQ(LogRows(7), rows);
  const std::vector<std::string> colors = {"n/w", "rb/w", "g/w", "b/w", "w/b", "r+/w", "n/w"};
  for (int row = 0; row < 7; ++row) EXPECT_EQ(LogColor(row), colors[row]) << "row " << row;
}

TEST_F(WsChatHeadless, EnterOnAnEmptyBufferSendsAnEmptyMessage) {
  Start({server_.Ws()}, {lwKey::Enter});
  ASSERT_TRUE(IdleUntil([&] { return LogShows("RECV:"); }));
  Finish({lwKey::Esc});
  ASSERT_TRUE(ReceiveThreadEnded());
  EXPECT_EQ(LogRows(6)[3], "SEND:");
  EXPECT_EQ(LogRows(6)[4], "RECV:");
  EXPECT_EQ(LogRows(6)[5], "DISCONNECTED");
}

TEST_F(WsChatHeadless, EscWithATypedLineNeitherSendsNorLogsIt) {
  Start({server_.Ws()}, {'a', 'b', 'c', lwKey::Esc});
  main_.join();
  ASSERT_TRUE(ReceiveThreadEnded());
  EXPECT_EQ(LogRows(5), (std::vector<std::string>{"", "CONNECTING " + server_.Ws(), "CONNECTED",
                                                   "DISCONNECTED", ""}));
  EXPECT_EQ(console_->RowText(6), "abc");
  // One empty row after an unsent line, then "disconnected" (receive-thread lines aside).
  std::vector<std::string> after;
  for (int row = 7; row <= 12; ++row)
    if (!IsReceiveThreadLine(console_->RowText(row))) after.push_back(console_->RowText(row));
  EXPECT_EQ(after[0], "");
  EXPECT_EQ(after[1], "disconnected");
}

TEST_F(WsChatHeadless, AFailedConnectionShowsTheBoxAndNothingElse) {
  const std::string address = "ws://127.0.0.1:" + std::to_string(lwtest::FreePort()) + "/echo";
  Start({address}, {});
  main_.join();
  ASSERT_EQ(console_->Boxes().size(), 1u);
  EXPECT_EQ(console_->Boxes()[0], "Unable to connect to: " + address + "\nError code: 4 (connection refused)");
  EXPECT_EQ(LogRows(3), (std::vector<std::string>{"", "CONNECTING " + address, ""}));
  EXPECT_EQ(console_->RowText(0), "connecting to");
  EXPECT_EQ(console_->RowText(1), address);
  for (int row = 2; row < 35; ++row) EXPECT_EQ(console_->RowText(row), "") << "row " << row;
}

// ---- the program, piped ----

std::string Wschat() { return lwtest::BuiltProgram("wschat/wschat"); }

TEST(WsChatPiped, APeerThatStopsAnsweringEndsTheReceiveThreadThenMain) {
  EchoServer server;
  ASSERT_TRUE(server.Started());
  lwtest::PipedProcess chat({Wschat(), server.Ws()});
  ASSERT_TRUE(chat.Started()) << chat.Err();
  ASSERT_TRUE(chat.ReadUntil([](const std::string& out) { return out.find("ESC to exit...") != std::string::npos; }))
      << chat.Out();
  server.Signal(SIGSTOP);
  const std::string prompt = "Press any key to continue...";
  ASSERT_TRUE(chat.ReadUntil([&](const std::string& out) { return out.find(prompt) != std::string::npos; }, 30s))
      << chat.Out();
  // The log's last entry was written before the prompt (the shutdown pause lies between).
  EXPECT_NE(chat.Err().find("\nDISCONNECTED"), std::string::npos) << chat.Err();
  const std::string& out = chat.Out();
  const auto ping = out.find("\nsend ping          0 \n");  // an empty receive is no error
  ASSERT_NE(ping, std::string::npos) << out;
  EXPECT_NE(out.find("\nexit PING failed\nexiting receive thread\n\ndisconnected\n" + prompt, ping),
            std::string::npos)
      << out;
  chat.CloseInput();
  EXPECT_EQ(chat.Finish(), 0);
  EXPECT_EQ(chat.Err(), "\nCONNECTING " + server.Ws() + "\nCONNECTED\nDISCONNECTED\n");
  EXPECT_TRUE(chat.Out().ends_with("\n" + prompt + "\n")) << "the last line is ended";
  server.Signal(SIGCONT);
}

TEST(WsChatPiped, LinesOnStandardInputAreSentAndTheLogGoesToStandardError) {
  EchoServer server;
  ASSERT_TRUE(server.Started());
  // A line ends in LF, CR LF or CR: each is one ENTER, so one message.
  for (const std::string input : {"hello\n", "hello\r\n", "hello\r"}) {
    SCOPED_TRACE(::testing::PrintToString(input));
    lwtest::PipedProcess chat({Wschat(), server.Ws()});
    ASSERT_TRUE(chat.Started()) << chat.Err();
    ASSERT_TRUE(chat.Write(input));
    ASSERT_TRUE(
        chat.ReadUntil([&](const std::string&) { return chat.Err().find("RECV: hello") != std::string::npos; }))
        << chat.Err();
    chat.CloseInput();  // the end of input counts as ESC
    EXPECT_EQ(chat.Finish(), 0);
    // Each entry starts a new line, so the log's first row (its row 0) is the empty first line;
    // the last entry's line is ended when the main console writes again.
    EXPECT_EQ(chat.Err(), "\nCONNECTING " + server.Ws() + "\nCONNECTED\nSEND: hello\nRECV: hello\nDISCONNECTED\n");
    // The main thread's lines; the receive thread's may come between them.
    std::string mainLines;
    std::istringstream lines(chat.Out());
    for (std::string line; std::getline(lines, line);)
      if (!IsReceiveThreadLine(line)) mainLines += line + "\n";
    EXPECT_EQ(mainLines, "connecting to\n" + server.Ws() +
                             "\nconnected\nType a message, hit ENTER to send\nESC to exit...\n\nhello\n\n\n"
                             "disconnected\nPress any key to continue...\n")
        << chat.Out();
    EXPECT_TRUE(chat.Out().ends_with("\n")) << "the last line is ended";
  }
}

// `echo hello | wschat`: no sleep needed for the echo. At the end of input wschat waits for the
// peer's answers, then closes; the address is the default echo address of its settings.
TEST(WsChatPiped, AtTheEndOfInputTheEchoIsLoggedBeforeTheClose) {
  EchoServer server;
  ASSERT_TRUE(server.Started());
  const lwtest::ProgramCopy program("wschat/wschat", "wschat.settings",
                                    "defaultEchoAddress = " + server.Ws() + "\n");
  ASSERT_FALSE(program.Path().empty());
  const auto run = lwtest::RunProgram({program.Path()}, "hello\n");
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.err, "\nCONNECTING " + server.Ws() + "\nCONNECTED\nSEND: hello\nRECV: hello\nDISCONNECTED\n");
  const auto help = lwtest::RunProgram({program.Path(), "--help"});
  EXPECT_NE(help.out.find("default: " + server.Ws() + "\n"), std::string::npos) << help.out;
}

// --help and -h: the usage, and no connection (no log entry at all).
TEST(WsChatPiped, HelpShowsTheUsageAndConnectsNowhere) {
  for (const std::string help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    const auto run = lwtest::RunProgram({Wschat(), help});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("\nUSAGE: wschat [address]\n")) << run.out;
    EXPECT_NE(run.out.find("ESC ends the chat"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
  }
}

TEST(WsChatPiped, NoAddressWithoutItsSettingsSaysWhereItLooked) {
  const lwtest::ProgramCopy program("wschat/wschat", "", "");
  ASSERT_FALSE(program.Path().empty());
  const auto run = lwtest::RunProgram({program.Path()});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("Unable to read the default echo address (defaultEchoAddress):\n"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("/etc/loomwire/wschat.settings: cannot be read"), std::string::npos) << run.err;
}

TEST(WsChatPiped, TheBoxOfAFailedConnectionStartsALineOfItsOwn) {
  const std::string address = "ws://127.0.0.1:" + std::to_string(lwtest::FreePort()) + "/echo";
  const std::string box = "Unable to connect to: " + address + "\nError code: 4 (connection refused)\n";
  {
    SCOPED_TRACE("standard output and error apart");
    const auto run = lwtest::RunProgram({Wschat(), address});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out, "connecting to\n" + address + "\n");
    EXPECT_EQ(run.err, "\nCONNECTING " + address + "\n" + box);
  }
  {
    SCOPED_TRACE("both on one pipe, through a shell for the redirection");
    const auto run = lwtest::RunProgram({"/bin/sh", "-c", "exec \"$0\" \"$1\" 2>&1", Wschat(), address});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out, "\nCONNECTING " + address + "\nconnecting to\n" + address + "\n" + box);
  }
}

// ---- in a real terminal ----

TEST(WsChatTerminal, BothWindowsWithTitlesAChatAndTheWayOut) {
  if (!lwtest::TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  EchoServer server;
  ASSERT_TRUE(server.Started());
  // Tall enough for the LOG window (placed from the bottom) to clear the 35-row main console,
  // which the terminal shows from the top-left corner (its title goes to the terminal's).
  lwtest::TmuxSession terminal({Wschat(), server.Wss()}, 100, 75, {{"SSL_CERT_FILE", lwtest::CaFile()}});
  ASSERT_TRUE(terminal.Started());
  ASSERT_TRUE(terminal.WaitForText("ESC to exit...")) << terminal.Screen();
  const std::string screen = terminal.Screen();
  EXPECT_NE(screen.find("LOG"), std::string::npos) << screen;
  EXPECT_NE(screen.find("connected (using secure connection)"), std::string::npos) << screen;
  EXPECT_NE(screen.find("CONNECTED"), std::string::npos) << screen;
  terminal.SendText("hi there");
  terminal.SendKeys({"Enter"});
  ASSERT_TRUE(terminal.WaitForText("RECV: hi there")) << terminal.Screen();
  EXPECT_NE(terminal.Screen().find("SEND: hi there"), std::string::npos);
  terminal.SendKeys({"Escape"});
  ASSERT_TRUE(terminal.WaitForText("Press any key to continue...")) << terminal.Screen();
  EXPECT_NE(terminal.Screen().find("disconnected"), std::string::npos);
  ASSERT_TRUE(terminal.WaitForText("DISCONNECTED")) << terminal.Screen();
  terminal.SendKeys({"Enter"});
  EXPECT_TRUE(terminal.WaitForEnd()) << terminal.Screen();
}

// The log window never hides the chat: beside the 95-column main console where the terminal
// is wide enough, otherwise the main console takes the columns left of it. A typed line longer
// than 44 columns and the long error line of a dropped connection stay whole there.
TEST(WsChatTerminal, TheLogWindowLeavesEveryLineOfTheChatReadable) {
  if (!lwtest::TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  const struct {
    int columns;
    int mainColumns;  // the columns left of the log window's frame
  } terminals[] = {{150, 95}, {100, 53}};
  const std::string typed = "a line longer than forty-four columns, typed: 0123456789";
  for (const auto& t : terminals) {
    SCOPED_TRACE(std::to_string(t.columns) + " columns");
    EchoServer server;
    ASSERT_TRUE(server.Started());
    lwtest::TmuxSession terminal({Wschat(), server.Ws()}, t.columns, 40);
    ASSERT_TRUE(terminal.Started());
    ASSERT_TRUE(terminal.WaitForText("ESC to exit...")) << terminal.Screen();
    terminal.SendText(typed);
    terminal.SendKeys({"Enter"});
    ASSERT_TRUE(terminal.WaitForText("RECV:")) << terminal.Screen();
    server.Signal(SIGUSR1);  // dropped without a close frame: the receive thread's error line
    ASSERT_TRUE(terminal.WaitForText("Press any key to continue...", 30s)) << terminal.Screen();
    // The main console's part of the screen, its rows run together as the console wraps them.
    std::string chat;
    for (const std::string& row : terminal.Capture()) {
      std::string left = row.substr(0, std::min<size_t>(row.size(), t.mainColumns));
      left.resize(t.mainColumns, ' ');
      chat += left;
    }
    EXPECT_NE(chat.find(typed), std::string::npos) << terminal.Screen();
    // The last "send ping" line before the end carries the error (earlier ones, after a quiet
    // wait, have none).
    const size_t failed = chat.find("exit PING failed");
    ASSERT_NE(failed, std::string::npos) << terminal.Screen();
    const size_t ping = chat.rfind("send ping", failed);
    ASSERT_NE(ping, std::string::npos) << terminal.Screen();
    std::string errorLine = chat.substr(ping, failed - ping);
    errorLine.erase(errorLine.find_last_not_of(' ') + 1);
    EXPECT_GT(errorLine.size(), 44u) << errorLine;
    EXPECT_TRUE(std::all_of(errorLine.begin(), errorLine.end(), [](char c) { return c >= 0x20 && c < 0x7f; }))
        << "no frame of the log window inside it: " << errorLine;
    terminal.SendKeys({"Enter"});
    EXPECT_TRUE(terminal.WaitForEnd()) << terminal.Screen();
  }
}

// The terminal's title is the main console's while wschat runs, not the log window's, and the
// title the terminal had before comes back when it ends.
TEST(WsChatTerminal, TheTerminalTitleBeforeDuringAndAfterARun) {
  if (!lwtest::TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  EchoServer server;
  ASSERT_TRUE(server.Started());
  // The shell titles the terminal, as a prompt might, and starts wschat once told to.
  lwtest::TmuxSession terminal({"/bin/sh", "-c", "printf '\\033]2;before\\033\\\\'; read go; exec \"$0\" \"$1\"",
                                Wschat(), server.Ws()},
                               100, 75);
  ASSERT_TRUE(terminal.Started());
  const auto titled = [&](const std::string& title) {
    return WaitFor([&] { return terminal.Title() == title; }, 10s);
  };
  ASSERT_TRUE(titled("before")) << terminal.Title();
  terminal.SendKeys({"Enter"});
  ASSERT_TRUE(terminal.WaitForText("ESC to exit...")) << terminal.Screen();
  ASSERT_TRUE(terminal.WaitForText("CONNECTED")) << terminal.Screen();
  EXPECT_EQ(terminal.Title(), "wschat " + server.Ws()) << "not the log window's title";
  terminal.SendKeys({"Escape"});
  ASSERT_TRUE(terminal.WaitForText("Press any key to continue...")) << terminal.Screen();
  EXPECT_EQ(terminal.Title(), "wschat " + server.Ws());
  terminal.SendKeys({"Enter"});
  ASSERT_TRUE(terminal.WaitForEnd()) << terminal.Screen();
  EXPECT_TRUE(titled("before")) << terminal.Title();
}

}  // namespace
