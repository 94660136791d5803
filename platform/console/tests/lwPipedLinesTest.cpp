// How the piped console keeps the lines of its windows, the box and the viewer apart: the bytes
// each stream gets, and what a reader of both streams together sees.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "lwPipedLines.h"

namespace {

constexpr lwPipedLines::Writer kApp = 1;
constexpr lwPipedLines::Writer kLog = 2;
// The numbers only label the streams: Play's sink collects the bytes, and none of them reach the
// real descriptors.
constexpr int kOut = STDOUT_FILENO;
constexpr int kErr = STDERR_FILENO;

// One call to lwPipedLines; an End step uses only its kind.
struct Step {
  enum Kind { Text, Block, End } kind;
  lwPipedLines::Writer writer = 0;
  int fd = kOut;
  std::string text;
};

// A line output begins with its line feed, so its line stays open until something else ends it.
Step Line(lwPipedLines::Writer writer, int fd, std::string text) { return {Step::Text, writer, fd, "\n" + text}; }
Step Out(lwPipedLines::Writer writer, int fd, std::string text) { return {Step::Text, writer, fd, std::move(text)}; }
// Blocks have fixed streams here: the box goes to standard error, the viewer to standard output.
Step Box(std::string text) { return {Step::Block, lwPipedLines::kBox, kErr, std::move(text)}; }
Step Viewer(std::string text) { return {Step::Block, lwPipedLines::kViewer, kOut, std::move(text)}; }
const Step kEnd{Step::End, 0, kOut, ""};

// The third string joins the bytes of the two streams in the order they were written, as a
// terminal showing both would.
struct Written {
  std::string out, err, both;
};

// Runs the steps through a fresh lwPipedLines, so no open line carries over between cases. The
// oneFile flag changes only how lines are separated; the sink still sorts by descriptor.
Written Play(const std::vector<Step>& steps, bool oneFile) {
  Written written;
  lwPipedLines lines(
      [&](int fd, std::string_view bytes) {
        (fd == kOut ? written.out : written.err) += bytes;
        written.both += bytes;
      },
      oneFile);
  for (const Step& step : steps) {
    if (step.kind == Step::Text) lines.Write(step.writer, step.fd, step.text);
    if (step.kind == Step::Block) lines.WriteBlock(step.writer, step.fd, step.text);
    if (step.kind == Step::End) lines.End();
  }
  return written;
}

// A change of writer ends the open line with an added line feed, and that window's next leading
// line feed is then left out. After abc the switch to the log adds one; the empty line output is
// covered by it, and the one before def makes the empty row: abc, empty, def.
TEST(PipedLines, EachWriterStartsOnALineOfItsOwnWithoutChangingAnyWindowsText) {
  struct Case {
    const char* why;
    std::vector<Step> steps;
    std::string out, err, both;
  };
  // Where the steps lack kEnd, the last line stays open, as in the viewer case; with it, even an
  // empty last line is ended.
  const Case cases[] = {
      {"one window alone: its text as it is, the last line ended at the end",
       {Line(kApp, kOut, "a"), Line(kApp, kOut, "b"), Out(kApp, kOut, "c"), kEnd},
       "\na\nbc\n", "", "\na\nbc\n"},
      {"an empty line output at the end is a line too",
       {Line(kApp, kOut, "a"), Line(kApp, kOut, ""), kEnd}, "\na\n\n", "", "\na\n\n"},
      {"the box after output at the cursor",
       {Out(kApp, kOut, "executing HTTP request..."), Box("Error:         3"), kEnd},
       "executing HTTP request...\n", "Error:         3\n", "executing HTTP request...\nError:         3\n"},
      {"the box after a log entry on the same stream",
       {Line(kLog, kErr, "CONNECTING ws://h/"), Out(kApp, kOut, "connecting to"), Line(kApp, kOut, "ws://h/"),
        Box("Unable to connect"), kEnd},
       "connecting to\nws://h/\n", "\nCONNECTING ws://h/\nUnable to connect\n",
       "\nCONNECTING ws://h/\nconnecting to\nws://h/\nUnable to connect\n"},
      {"entries of two windows between each other: each stream keeps its own lines",
       {Line(kLog, kErr, "CONNECTING"), Out(kApp, kOut, "connecting to"), Line(kLog, kErr, "CONNECTED"),
        Line(kApp, kOut, "connected"), kEnd},
       "connecting to\nconnected\n", "\nCONNECTING\nCONNECTED\n",
       "\nCONNECTING\nconnecting to\nCONNECTED\nconnected\n"},
      {"an empty line the window wrote stays, the console's line feed standing for its own",
       {Out(kApp, kOut, "abc"), Line(kLog, kErr, "X"), Line(kApp, kOut, ""), Line(kApp, kOut, "def"), kEnd},
       "abc\n\ndef\n", "\nX\n", "abc\n\nX\n\ndef\n"},
      {"typing goes on below a line another window wrote",
       {Out(kApp, kOut, "hel"), Line(kLog, kErr, "PONG:"), Out(kApp, kOut, "lo"), kEnd},
       "hel\nlo\n", "\nPONG:\n", "hel\n\nPONG:\nlo\n"},
      {"the viewer below the current line; the next line output makes no empty line",
       {Out(kApp, kOut, "row"), Viewer("body\nend"), Line(kApp, kOut, "after")},
       "row\nbody\nend\nafter", "", "row\nbody\nend\nafter"},
      {"the box's text is kept whole, its own line feeds included",
       {Box("\nfirst\n"), Line(kApp, kOut, "next")}, "\nnext", "\nfirst\n\n", "\nfirst\n\n\nnext"},
      {"nothing is written after the end",
       {Out(kApp, kOut, "last"), kEnd, Line(kApp, kOut, "late"), Box("late"), kEnd}, "last\n", "", "last\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Written written = Play(c.steps, false);
    EXPECT_EQ(written.out, c.out);
    EXPECT_EQ(written.err, c.err);
    // The joined bytes are checked as well because the two streams alone do not show the order
    // between them.
    EXPECT_EQ(written.both, c.both);
  }
}

// On one stream the next window's leading line feed already ends the open line, so ab is followed
// directly by RECV: x. On two streams, hel and PONG: have an empty line between them. A box brings
// no line feed of its own, so one is added for it.
TEST(PipedLines, OneFileForOutputAndErrorIsOneStream) {
  struct Case {
    const char* why;
    std::vector<Step> steps;
    std::string both;
  };
  const Case cases[] = {
      {"a line output's own line feed ends the other window's line: no empty line between",
       {Line(kLog, kErr, "CONNECTING"), Line(kApp, kOut, "connecting to"), Line(kLog, kErr, "CONNECTED"), kEnd},
       "\nCONNECTING\nconnecting to\nCONNECTED\n"},
      {"output at the cursor after another window's line starts a line",
       {Out(kApp, kOut, "ab"), Line(kLog, kErr, "RECV: x"), Out(kApp, kOut, "cd"), Line(kApp, kOut, "next"), kEnd},
       "ab\nRECV: x\ncd\nnext\n"},
      {"the box after a log entry, then the main window again",
       {Line(kLog, kErr, "CONNECTING ws://h/"), Box("Unable to connect"), Line(kApp, kOut, "after"), kEnd},
       "\nCONNECTING ws://h/\nUnable to connect\nafter\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Only the joined bytes count, since both descriptors stand for the same file.
    EXPECT_EQ(Play(c.steps, true).both, c.both);
  }
}

}  // namespace
