// The caller's line over real descriptors: a pseudo-terminal, a socket pair speaking
// telnet, pipes, and a pseudo-terminal standing in for a serial port.
#include "platform/line/line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/line/carrier.h"
#include "platform/line/line_fd.h"

namespace {

using namespace std::string_literals;

// The s suffix keeps the NUL bytes of option 0: a plain literal would end at the first of them,
// after 8 of the 12 bytes.
const std::string Offers = "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00"s;

// Whatever the far end receives until it has been quiet for quietMs.
std::string Drain(int fd, int quietMs = 50) {
  // The quiet time starts again after each read, so a slow sender is still collected whole. End of
  // file, a read error or a hang-up without data ends the loop as well. An empty result therefore
  // means that nothing came within quietMs, and a check for silence costs that long.
  std::string got;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, quietMs) != 1 || !(p.revents & POLLIN)) break;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// The bytes must fit in one write, which holds for the short strings used here. A failed ASSERT
// leaves only this function, not the test that called it.
void Put(int fd, const std::string& bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Every caller byte the line has for the door right now.
std::string Take(LineBackend& line) {
  // ReadChar is called only after CharWaiting has said yes. Looking for a character also works
  // through the telnet commands in between, so answers to them are on their way once this returns.
  std::string got;
  while (line.CharWaiting()) got += static_cast<char>(line.ReadChar());
  return got;
}

// Owns the descriptors of a test and closes them at its end; -1 marks an empty place. A test that
// closes one early must set it to -1, or the destructor would close that number a second time,
// when it may belong to something else. Declared before the line, it is destroyed after it.
struct Fds {
  int a = -1, b = -1;
  std::vector<int> more;
  ~Fds() {
    if (a >= 0) close(a);
    if (b >= 0) close(b);
    for (int fd : more) close(fd);
  }
};

// Line side first, far side second.
void MakeSockets(Fds& f) {
  // socketpair stores two ints from the address of a onwards, so b has to stay declared directly
  // behind a.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, &f.a), 0);
}

// A pipe of keys (line's read end in k.a, caller's write end in k.b) and one of the
// screen (line's write end in s.a, caller's read end in s.b), as a BBS hands a door.
void MakePipes(Fds& k, Fds& s) {
  int keys[2], screen[2];
  ASSERT_EQ(pipe(keys), 0);
  ASSERT_EQ(pipe(screen), 0);
  k.a = keys[0];
  k.b = keys[1];
  s.a = screen[1];
  s.b = screen[0];
}

// A TCP connection over loopback, the door's end in f.a and the caller's in f.b.
void MakeTcpPair(Fds& f) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), len), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  // The port was left at 0, so the kernel picked a free one at bind; it has to be read back before
  // the caller's end can connect to it.
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  f.b = socket(AF_INET, SOCK_STREAM, 0);
  // The kernel completes the connection through the listen queue, so connect returns before accept
  // is called and one thread can make both ends.
  ASSERT_EQ(connect(f.b, reinterpret_cast<sockaddr*>(&a), len), 0);
  f.a = accept(listener, nullptr, nullptr);
  close(listener);
  ASSERT_GE(f.a, 0);
}

void MakePty(Fds& f) {
  ASSERT_EQ(openpty(&f.b, &f.a, nullptr, nullptr, nullptr), 0);  // a: slave, b: master
}

// Signal handlers, the carrier event, the open line, its opener and the saved terminal modes all
// belong to the whole process. The fixture puts them back around the tests, so that no test starts
// with what an earlier one left behind.
class LineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The old handlers are saved before InstallLineSignals runs, so that the end of the suite puts
    // back the ones from before it and not the line's own.
    sigaction(SIGPIPE, nullptr, &oldPipe_);
    sigaction(SIGHUP, nullptr, &oldHup_);
    sigaction(SIGTERM, nullptr, &oldTerm_);
    InstallLineSignals();
  }
  static void TearDownTestSuite() {
    sigaction(SIGPIPE, &oldPipe_, nullptr);
    sigaction(SIGHUP, &oldHup_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
  }
  void SetUp() override { CarrierEvent = {}; }
  void TearDown() override {
    // The line is closed before the terminals get their modes back. The opener goes next, since
    // the tests' openers refer to locals that have ended with the test body. CarrierGone comes
    // before the reset of the event: a pending signal folded after it would leave the next test
    // with a lost carrier.
    if (LineIsOpen()) SerialClose();
    RestoreCallerTerminals();
    SetLineOpener(nullptr);
    CarrierGone();  // folds any signal a test sent
    CarrierEvent = {};
  }
  // Opens a line on a socket pair, which makes it a telnet line, and reads the opening offers
  // away, so that a later Drain shows only what the test itself caused. ASSERT cannot be used in a
  // function that returns a value, so the tests check the pointer themselves.
  std::unique_ptr<LineBackend> OpenTelnet(Fds& f) {
    MakeSockets(f);
    int irq = 0;
    auto line = OpenStdioLine(f.a, f.a, irq);
    EXPECT_EQ(irq, FossilSignature);
    EXPECT_EQ(Drain(f.b), Offers);
    return line;
  }
  static struct sigaction oldPipe_, oldHup_, oldTerm_;
};
struct sigaction LineTest::oldPipe_, LineTest::oldHup_, LineTest::oldTerm_;

// ---- telnet -------------------------------------------------------------------------

TEST_F(LineTest, TelnetOffersEchoSuppressGoAheadAndBinaryAtOpen) {
  Fds f;
  MakeSockets(f);
  int irq = 0;
  auto line = OpenStdioLine(f.a, f.a, irq);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(irq, FossilSignature);
  EXPECT_EQ(Drain(f.b), Offers);  // WILL ECHO, WILL SGA, WILL BINARY, DO BINARY
}

// A UTF-8 caller over telnet: code page 437 goes out translated (byte 255 becomes a
// no-break space, never a doubled IAC), and each typed character, split across reads or
// not, arrives as one code-page-437 byte or not at all.  Back to code page 437 the line
// sends bytes unchanged.
TEST_F(LineTest, TelnetLineInUtf8BothWays) {
  Fds f;
  auto line = OpenTelnet(f);
  ASSERT_NE(line, nullptr);
  line->SetUtf8(true);
  line->SendText("\xc9\xcd\xbb \xff\x1b[2J\r\n");
  EXPECT_EQ(Drain(f.b), "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97 \xc2\xa0\x1b[2J\r\n");
  // The lead byte c3 arrives alone: only "a" comes out and the decoder keeps c3 across the two
  // reads. The 9f of the next Put completes it to e1. Behind it CR LF shrinks to CR, the
  // three-byte euro sign has no code page 437 form and vanishes, and 7f passes.
  Put(f.b, "a\xc3");
  EXPECT_EQ(Take(*line), "a");
  Put(f.b, "\x9f\r\n\xe2\x82\xac\x7f");
  EXPECT_EQ(Take(*line), "\xe1\r\x7f");
  line->SetUtf8(false);
  line->SendText("\xc9\xff");
  // With UTF-8 off, byte 255 goes out as itself and has to be doubled again as IAC.
  EXPECT_EQ(Drain(f.b), "\xc9\xff\xff");
  Put(f.b, "\xc3\x9f");
  EXPECT_EQ(Take(*line), "\xc3\x9f");
}

// A peer or reply string that holds option 0 needs the s suffix or a length, because it would
// otherwise end at its NUL. An empty reply states that the door must stay silent.
struct NegotiationCase {
  const char* name;
  std::string peer;   // what the client sends
  std::string reply;  // what the door must answer
};

class TelnetNegotiation : public LineTest, public ::testing::WithParamInterface<NegotiationCase> {};

TEST_P(TelnetNegotiation, AnswersThePeer) {
  const NegotiationCase& c = GetParam();
  Fds f;
  auto line = OpenTelnet(f);
  ASSERT_NE(line, nullptr);
  // The "z" behind the commands is an ordinary key. Once Take has returned it, the line has parsed
  // everything before it, so the reply can be compared exactly, without an answer still to come.
  Put(f.b, c.peer + "z");
  EXPECT_EQ(Take(*line), "z") << "negotiation is no caller input";
  EXPECT_EQ(Drain(f.b), c.reply);
}

// In these bytes fb is WILL, fc WONT, fd DO and fe DONT. A DO for something the door offered only
// agrees with it and gets no answer, while ff fd 18 asks for an option it lacks and gets ff fc 18.
// In the echo case the DO is silent and the DONT changes the state, so just one WONT goes back.
// Answering repeats of an agreed option could keep two sides replying to each other without end.
INSTANTIATE_TEST_SUITE_P(
    Options, TelnetNegotiation,
    ::testing::Values(NegotiationCase{"AcceptedOffersNeedNoAnswer",
                                      "\xff\xfd\x01\xff\xfd\x03\xff\xfb\x00\xff\xfd\x00"s, ""},
                      NegotiationCase{"UnknownDoIsRefused", "\xff\xfd\x18", "\xff\xfc\x18"},
                      NegotiationCase{"UnknownWillIsRefused", "\xff\xfb\x1f", "\xff\xfe\x1f"},
                      NegotiationCase{"ClientMustNotEcho", "\xff\xfb\x01", "\xff\xfe\x01"},
                      NegotiationCase{"ClientSuppressingGoAheadIsWelcome", "\xff\xfb\x03",
                                      "\xff\xfd\x03"},
                      NegotiationCase{"EchoTurnedOffAfterwardsIsConfirmed",
                                      std::string("\xff\xfd\x01\xff\xfe\x01"), "\xff\xfc\x01"},
                      NegotiationCase{"RepeatedRequestForAnAgreedOptionIsIgnored",
                                      "\xff\xfd\x01\xff\xfd\x01\xff\xfd\x03\xff\xfd\x03", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Each chunk is one write, so the places where a sequence is split are chosen by the case and not
// by chance.
struct InputCase {
  const char* name;
  std::vector<std::string> chunks;  // arrive one after the other, the door reading between
  std::string caller;               // the caller bytes the door must see
};

class TelnetInput : public LineTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(TelnetInput, DoorSeesOnlyCallerBytes) {
  const InputCase& c = GetParam();
  Fds f;
  auto line = OpenTelnet(f);
  ASSERT_NE(line, nullptr);
  std::string got;
  // Reading the line empty after each chunk makes the parser stop in the middle of a command, a
  // doubled IAC or a line end, and take it up again with the next chunk.
  for (const std::string& chunk : c.chunks) {
    Put(f.b, chunk);
    got += Take(*line);
  }
  EXPECT_EQ(got, c.caller);
  EXPECT_FALSE(line->CarrierLost());
}

using S = std::string;
// Strings with a NUL inside carry their length, 10 for the dropped subnegotiation with its "k".
// Literals are broken up where a letter such as b follows a hex escape, which would otherwise
// swallow it as another digit. In the bare CR case, "a\rb\r\r\n" loses only the LF: the first CR
// is followed by "b" and the second by another CR, so both count, and the third takes the LF with
// it.
INSTANTIATE_TEST_SUITE_P(
    Streams, TelnetInput,
    ::testing::Values(
        InputCase{"CommandBetweenBytes", {S("x\xff\xf1y")}, "xy"},
        InputCase{"DoubledIacIsOneByte",
                  {S("a\xff\xff"
                     "b")},
                  "a\xff"
                  "b"},
        InputCase{"DoubledIacSplit", {S("\xff"), S("\xff")}, "\xff"},
        InputCase{"NegotiationSplitEverywhere", {S("q\xff"), S("\xfb"), S("\x1f"), S("r")}, "qr"},
        InputCase{"SubnegotiationDropped", {S("\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0k", 10)}, "k"},
        InputCase{"SubnegotiationSplit",
                  {S("\xff\xfa\x18"),
                   S("\x00"
                     "ANSI",
                     5),
                   S("\xff"), S("\xf0"), S("m")},
                  "m"},
        InputCase{"CrLfIsOneEnter", {S("ab\r\ncd")}, "ab\rcd"},
        InputCase{"CrNulIsOneEnter", {S("ab\r\0cd", 6)}, "ab\rcd"},
        InputCase{"CrLfSplit", {S("a\r"), S("\nb")}, "a\rb"},
        InputCase{"CrNulSplit", {S("a\r"), S("\0b", 2)}, "a\rb"},
        InputCase{"BareCrKept", {S("a\rb\r\r\n")}, "a\rb\r\r"},
        InputCase{"LfAloneKept", {S("a\nb")}, "a\nb"}),
    [](const auto& info) { return std::string(info.param.name); });

// Doubling works byte by byte and across calls: the 255 that ends the first send and the one that
// makes up the second become four bytes, not one pair.
TEST_F(LineTest, TelnetDoublesIacInOutput) {
  Fds f;
  auto line = OpenTelnet(f);
  ASSERT_NE(line, nullptr);
  line->SendText(
      "a\xff"
      "b\xff");
  line->SendText("\xff");
  EXPECT_EQ(Drain(f.b),
            "a\xff\xff"
            "b\xff\xff\xff\xff");
}

TEST_F(LineTest, TelnetKeepsLongOutputIntactThroughAFullSocket) {
  Fds f;
  auto line = OpenTelnet(f);
  ASSERT_NE(line, nullptr);
  std::string text;
  // The text runs through all byte values, so 255 turns up once in every 256 bytes. That is 1171
  // times in 300000, which makes 301171 bytes on the wire.
  for (int i = 0; i < 300000; ++i) text += static_cast<char>(i % 256);
  std::string expected;
  for (char c : text) {
    expected += c;
    if (c == '\xff') expected += c;
  }
  std::string got;
  // SendText waits while the socket is full, so somebody has to read at the same time; on one
  // thread the send would never finish. The main thread looks at got only after the join.
  std::thread reader([&] {
    char buf[4096];
    while (got.size() < expected.size()) {
      const ssize_t n = read(f.b, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
  });
  line->SendText(text);
  reader.join();
  // The strings are compared inside EXPECT_TRUE so that a failure prints two sizes and not 300000
  // bytes twice.
  EXPECT_TRUE(got == expected) << "got " << got.size() << " of " << expected.size();
  EXPECT_FALSE(CarrierGone());
}

TEST_F(LineTest, TelnetPeerClosingIsCarrierLoss) {
  Fds f;
  auto line = OpenTelnet(f);
  ASSERT_NE(line, nullptr);
  Put(f.b, "k");
  close(f.b);
  f.b = -1;
  // The loss is asked for while "k" is still unread, so it has to be noticed without reading up to
  // the end of the input.
  EXPECT_TRUE(line->CarrierLost());
  Take(*line);  // a last key may still come through; then the end shows
  EXPECT_FALSE(line->CharWaiting());
  EXPECT_TRUE(CarrierEvent.Raised);
  EXPECT_EQ(line->PollFd(), -1) << "a dead line must not keep waits awake";
}

// ---- hang-up during a send, every transport -----------------------------------------

struct Transport {
  const char* name;
  // Makes the pair: the line's input and output descriptors and the far end's reader.
  std::function<void(Fds& in, Fds& out, int& lineIn, int& lineOut, int& farOut)> make;
};

class HangupMidSend : public LineTest, public ::testing::WithParamInterface<Transport> {};

TEST_P(HangupMidSend, DropsTheRestAndRaisesTheEvent) {
  Fds in, out;
  int lineIn = -1, lineOut = -1, farOut = -1;
  GetParam().make(in, out, lineIn, lineOut, farOut);
  int irq = 0;
  auto line = OpenStdioLine(lineIn, lineOut, irq);
  ASSERT_NE(line, nullptr);
  ASSERT_EQ(irq, FossilSignature);
  // The caller reads a little, then hangs up while the door still has megabytes to send.
  std::atomic<size_t> received{0};
  // The caller takes at least 32768 bytes, so the send is well under way, and then closes its end
  // from this thread while the door is still inside SendText. The counter is atomic because the
  // two threads share it.
  std::thread caller([&] {
    char buf[4096];
    while (received < 32768) {
      const ssize_t n = read(farOut, buf, sizeof buf);
      if (n <= 0) break;
      received += static_cast<size_t>(n);
    }
    close(farOut);
  });
  // This is 8388608 bytes. The caller stops after at most 36863 of them, its limit less one plus a
  // full buffer, so the send cannot be over before the hang-up.
  const std::string text(8 << 20, 'x');
  line->SendText(text);
  caller.join();
  // The caller's thread has closed farOut, which is out.b for the pipes and in.b otherwise. The
  // matching place is emptied so that Fds does not close the number again.
  if (out.b == farOut) out.b = -1;  // the caller closed it
  if (in.b == farOut) in.b = -1;
  EXPECT_TRUE(CarrierEvent.Raised);
  EXPECT_LT(received.load(), text.size());
  EXPECT_TRUE(line->CarrierLost());
  EXPECT_FALSE(line->CharWaiting());
  line->SendText("after");  // dropped at once, no error
  line->Close();
}

INSTANTIATE_TEST_SUITE_P(Transports, HangupMidSend,
                         ::testing::Values(Transport{"Pty",
                                                     [](Fds& in, Fds&, int& li, int& lo, int& fo) {
                                                       MakePty(in);
                                                       li = lo = in.a;
                                                       fo = in.b;
                                                     }},
                                           Transport{"Socket",
                                                     [](Fds& in, Fds&, int& li, int& lo, int& fo) {
                                                       MakeSockets(in);
                                                       li = lo = in.a;
                                                       fo = in.b;
                                                     }},
                                           Transport{
                                               "Pipe",
                                               [](Fds& in, Fds& out, int& li, int& lo, int& fo) {
                                                 // Two pipes make one connection, one for each
                                                 // direction. Only the reader of the screen pipe goes
                                                 // away during the test; the writing end of the key
                                                 // pipe stays open in in.b, so the loss has to be
                                                 // found on the output side.
                                                 int p[2];
                                                 ASSERT_EQ(pipe(p), 0);
                                                 in.a = p[0];  // the caller's keys
                                                 in.b = p[1];
                                                 ASSERT_EQ(pipe(p), 0);
                                                 out.a = p[1];  // the caller's screen
                                                 out.b = p[0];
                                                 li = in.a;
                                                 lo = out.a;
                                                 fo = out.b;
                                               }}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- reading what waits in one go ----------------------------------------------------

// The caller's bytes taken at most `most` at a time: the same bytes in the same order as
// one at a time, and what is not taken stays in the kernel, where a poll() sees it.
struct BlockReadCase {
  const char* name;
  int transport;  // index into Transports below
  std::string sent;
  size_t most;
  std::string first;  // the first ReadWaiting's bytes
  std::string rest;   // what the door reads after it
};

class ReadWaitingTakes : public LineTest, public ::testing::WithParamInterface<BlockReadCase> {};

TEST_P(ReadWaitingTakes, WhatReadCharWouldAndLeavesTheRestInTheKernel) {
  const BlockReadCase& c = GetParam();
  Fds in, out;
  int lineIn = -1, lineOut = -1, farIn = -1;
  if (c.transport == 0) {
    MakePty(in);
    lineIn = lineOut = in.a;
    farIn = in.b;
  } else if (c.transport == 1) {
    MakeSockets(in);
    lineIn = lineOut = in.a;
    farIn = in.b;
  } else {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    in.a = p[0];
    in.b = p[1];
    ASSERT_EQ(pipe(p), 0);
    out.a = p[1];
    out.b = p[0];
    lineIn = in.a;
    lineOut = out.a;
    farIn = in.b;
  }
  int irq = 0;
  auto line = OpenStdioLine(lineIn, lineOut, irq);
  ASSERT_NE(line, nullptr);
  if (c.transport == 1) {
    EXPECT_EQ(Drain(in.b), Offers);
  }
  Put(farIn, c.sent);
  const int fd = line->PollFd();
  ASSERT_GE(fd, 0);
  // A pseudo-terminal moves the bytes on inside the kernel a moment later.
  for (int i = 0, queued = 0; i < 2000; ++i) {
    if (ioctl(fd, FIONREAD, &queued) == 0 && queued == static_cast<int>(c.sent.size())) break;
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 1);
  }
  std::string got = "kept";
  EXPECT_EQ(line->ReadWaiting(got, c.most), c.first.size());
  EXPECT_EQ(got, "kept" + c.first);
  EXPECT_EQ((PollNow(fd, POLLIN) & POLLIN) != 0, !c.rest.empty()) << "poll tells the truth";
  EXPECT_EQ(Take(*line), c.rest);
  std::string none;
  EXPECT_EQ(line->ReadWaiting(none, c.most), 0u);
  EXPECT_EQ(none, "");
  EXPECT_FALSE(CarrierEvent.Raised);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ReadWaitingTakes,
    ::testing::Values(BlockReadCase{"PtyReportAndKeys", 0, "\x1b[12;40Rab", 8, "\x1b[12;40R", "ab"},
                      BlockReadCase{"PtyAllAtOnce", 0, "\x1b[1;1R", 4096, "\x1b[1;1R", ""},
                      BlockReadCase{"PipeOneByte", 2, "xyz", 1, "x", "yz"},
                      BlockReadCase{"TelnetCommandsTakeNoRoom", 1,
                                    S("ab\r\n\xff\xf1"
                                      "cdef"),
                                    4, "ab\rc", "def"},
                      BlockReadCase{"TelnetDoubledIac", 1,
                                    S("\xff\xff"
                                      "q"),
                                    8,
                                    S("\xff"
                                      "q"),
                                    ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LineTest, ReadWaitingFindsTheEndOfAPipeAfterItsLastBytes) {
  Fds k, s;
  MakePipes(k, s);
  int irq = 0;
  auto line = OpenStdioLine(k.a, s.a, irq);
  ASSERT_NE(line, nullptr);
  Put(k.b, "last");
  close(k.b);
  k.b = -1;
  std::string got;
  EXPECT_EQ(line->ReadWaiting(got, 100), 4u);
  EXPECT_EQ(got, "last");
  EXPECT_EQ(line->ReadWaiting(got, 100), 0u);
  EXPECT_TRUE(CarrierEvent.Raised) << "end of file after the last byte";
  EXPECT_EQ(got, "last");
}

// ---- waiting --------------------------------------------------------------------------

double ThreadCpuSeconds() {
  // The clock counts only the CPU time of the calling thread, so neither sleeping nor the work of
  // the reading thread adds to it.
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

TEST_F(LineTest, FullLineIsWaitedForWithoutSpinning) {
  Fds f;
  MakePty(f);
  int irq = 0;
  auto line = OpenStdioLine(f.a, f.a, irq);
  ASSERT_NE(line, nullptr);
  std::string text;
  for (int i = 0; i < 200000; ++i) text += static_cast<char>('a' + i % 26);
  std::string got;
  std::thread caller([&] {
    // Not reading at all for a while: the door must sleep, not burn the CPU.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    char buf[4096];
    while (got.size() < text.size()) {
      const ssize_t n = read(f.b, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
  });
  // Only the send is measured. The caller does not read for 600 ms, so a sender that kept trying
  // would use up to about 0.6 s of CPU time, twice the limit below, while one asleep in a wait
  // uses next to none.
  const double before = ThreadCpuSeconds();
  line->SendText(text);
  const double used = ThreadCpuSeconds() - before;
  caller.join();
  EXPECT_TRUE(got == text) << "got " << got.size() << " of " << text.size();
  EXPECT_LT(used, 0.3) << "the sender spun while the line was full";
  EXPECT_FALSE(CarrierGone());
}

TEST_F(LineTest, TerminationSignalEndsASendStuckOnAFullLine) {
  Fds f;
  MakePty(f);
  int irq = 0;
  auto line = OpenStdioLine(f.a, f.a, irq);
  ASSERT_NE(line, nullptr);
  CarrierEventOn(nullptr);  // a call is on: the signal is a lost carrier
  // The caller never reads.  The sender has the signal blocked, so that it lands
  // elsewhere, as one landing just before poll() would: only the wake pipe can end the
  // wait.
  std::atomic<bool> done{false};
  std::thread door([&] {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);
    // Four megabytes are far more than a terminal holds, so the thread gets stuck in this call and
    // sets done only when something ends the wait.
    line->SendText(std::string(4 << 20, 'x'));
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done) << "the line should be full";
  // kill sends the signal to the process, and the kernel gives it to a thread that does not block
  // it, so it never interrupts the wait of the door's thread directly.
  kill(getpid(), SIGTERM);
  // Looks every 10 ms for up to 5 s, so a send that ends promptly does not hold the suite up.
  for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(done) << "the signal did not end the send";
  if (!done) {
    close(f.b);  // hangs the line up, so that a failure does not hang the suite
    f.b = -1;
  }
  door.join();
  EXPECT_TRUE(CarrierGone());
  EXPECT_TRUE(line->CarrierLost());
  EXPECT_FALSE(line->CharWaiting());
}

// A send to a caller who never reads gives the line up after the stall allowed, or at
// once when the caller's time is up; a caller who reads now and then, each time within
// the stall, gets every byte however long it all takes.
TEST_F(LineTest, SendLimitsGiveUpALineThatTakesNothing) {
  // The huge timeUp of 1e9 keeps the caller's time out of play, and -1 is a time already over. The
  // two cases that never read thus test one limit each, and the third shows that slow progress
  // alone does not count as a stall.
  struct Case {
    const char* name;
    int stall;
    double timeUp;
    int readEveryMs;  // 0: the caller never reads
    bool lost;
  } cases[] = {
      {"never reads: the stall", 1, 1e9, 0, true},
      {"never reads: time is up", 0, -1, 0, true},
      {"reads slowly, each time within the stall", 3, 1e9, 200, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CarrierEvent = {};
    Fds f;
    MakePty(f);
    int irq = 0;
    auto line = OpenStdioLine(f.a, f.a, irq);
    ASSERT_NE(line, nullptr);
    SetSendLimits(c.stall, c.timeUp);
    // The slow reader gets 65536 bytes, at 200 ms for each read of at most 8192, to keep the test
    // short. The silent one gets 4194304, more than the terminal can buffer.
    const std::string text(c.readEveryMs ? 64 << 10 : 4 << 20, 'x');
    std::atomic<bool> done{false};
    size_t got = 0;
    std::thread caller([&] {
      // Without a reading interval this loop ends at once and nobody reads. Otherwise it also
      // stops when the send is done, which can leave bytes behind in the terminal.
      while (c.readEveryMs && !done && got < text.size()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.readEveryMs));
        char buf[8192];
        const ssize_t n = read(f.b, buf, sizeof buf);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
    });
    line->SendText(text);
    done = true;
    caller.join();
    // The limits outlast the line, so they are lifted before the checks and cannot cut short the
    // sends of later tests.
    SetSendLimits(0, 1e9);
    EXPECT_EQ(CarrierGone(), c.lost);
    if (!c.lost) {
      char buf[65536];
      // SendText returns when the terminal has taken the bytes, not when the caller has read them.
      // What is still buffered is read here before counting. The caller's thread has been joined,
      // so got has one user again.
      for (ssize_t n; got < text.size() && (n = read(f.b, buf, sizeof buf)) > 0;) {
        got += static_cast<size_t>(n);
      }
      EXPECT_EQ(got, text.size());
    }
  }
}

TEST_F(LineTest, HangupSignalIsCarrierLossAtTheNextSafePoint) {
  Fds f;
  MakePty(f);
  // The handler is passed as a plain function, so its lambda cannot capture anything and needs a
  // static to count in. A static keeps its value when the test is repeated in one process, hence
  // the assignment.
  static int handled;
  handled = 0;
  SetLineOpener([&](int, int& irq, int, int) { return OpenStdioLine(f.a, f.a, irq); });
  int irq = 0;
  SerialOpen(1, irq, 8, 0, 0, 3, 1);
  ASSERT_TRUE(LineIsOpen());
  CarrierEventOn([] { ++handled; });
  EXPECT_EQ(CarrierLost(), 0);
  // raise delivers the signal to this thread before it returns, so the very next look must find
  // the loss. The handler itself waits for a safe point, and the second safe point must not run it
  // again.
  raise(SIGHUP);
  EXPECT_NE(CarrierLost(), 0);
  CarrierSafePoint();
  CarrierSafePoint();
  EXPECT_EQ(handled, 1);
  SendText("gone");
  EXPECT_EQ(Drain(f.b), "") << "sends after the loss are dropped";
  SerialClose();
}

// ---- terminal -----------------------------------------------------------------------

bool SameModes(const termios& a, const termios& b) {
  return a.c_lflag == b.c_lflag && a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         a.c_cflag == b.c_cflag;
}

TEST_F(LineTest, TerminalIsRawForTheWholeCallAndGetsTheBbsModesBackAtTheEnd) {
  Fds f;
  MakePty(f);
  termios cooked{};
  ASSERT_EQ(tcgetattr(f.a, &cooked), 0);
  cooked.c_lflag |= ICANON | ECHO | ISIG;
  cooked.c_oflag |= OPOST | ONLCR;
  cooked.c_iflag |= ICRNL;
  ASSERT_EQ(tcsetattr(f.a, TCSANOW, &cooked), 0);
  // The modes are read back because tcsetattr succeeds even if only part of the request was taken.
  // The comparison at the end needs what the terminal really had.
  ASSERT_EQ(tcgetattr(f.a, &cooked), 0);

  int irq = 0;
  auto line = OpenStdioLine(f.a, f.a, irq);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(irq, FossilSignature);
  termios raw{};
  ASSERT_EQ(tcgetattr(f.a, &raw), 0);
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(raw.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  // What raw means to the caller: bytes as sent, no echo, ^C and CR delivered as bytes.
  line->SendText("a\nb");
  // With signals on, the ^C would not arrive as a byte, and with ICRNL on, the CR would arrive as
  // LF. The screen side is tested likewise: ONLCR would have turned the "\n" into "\r\n".
  Put(f.b, "k\x03\r");
  EXPECT_EQ(Drain(f.b), "a\nb");
  EXPECT_EQ(Take(*line), "k\x03\r");

  // The idle re-open: between close and open the caller's ^Z must stay a byte.
  line->Close();
  termios between{};
  ASSERT_EQ(tcgetattr(f.a, &between), 0);
  EXPECT_EQ(between.c_lflag & (ICANON | ECHO | ISIG), 0u);
  // This open finds the terminal already raw. Only the modes saved by the first open are those of
  // the BBS, so the second must not save over them.
  line = OpenStdioLine(f.a, f.a, irq);
  ASSERT_NE(line, nullptr);
  line->Close();

  RestoreCallerTerminals();  // what the end of the process does
  termios after{};
  ASSERT_EQ(tcgetattr(f.a, &after), 0);
  EXPECT_TRUE(SameModes(after, cooked)) << "the BBS's modes, not the raw ones of the re-open";
  EXPECT_NE(fcntl(f.a, F_GETFD), -1) << "the BBS's descriptor stays open";
  // The non-blocking flag belongs to the open file and is shared by duplicates of a descriptor, so
  // setting it on a copy would have changed the BBS's end as well.
  EXPECT_EQ(fcntl(f.a, F_GETFL) & O_NONBLOCK, 0) << "the BBS's descriptor stays blocking";
}

TEST_F(LineTest, TerminalHangupRaisesOnPoll) {
  Fds f;
  MakePty(f);
  int irq = 0;
  auto line = OpenStdioLine(f.a, f.a, irq);
  ASSERT_NE(line, nullptr);
  // A look at an idle line must find neither a key nor a loss; only then does the second look
  // prove that it was the hang-up that raised the event.
  EXPECT_FALSE(line->CharWaiting());
  EXPECT_FALSE(CarrierEvent.Raised);
  close(f.b);
  f.b = -1;
  EXPECT_FALSE(line->CharWaiting());
  EXPECT_TRUE(CarrierEvent.Raised);
}

// ---- pipes ----------------------------------------------------------------------------

TEST_F(LineTest, PipesCarryPlainBytesAndKeepTheLastOnes) {
  Fds k, s;
  MakePipes(k, s);
  int irq = 0;
  auto line = OpenStdioLine(k.a, s.a, irq);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(irq, FossilSignature);
  const std::string bytes("\xff\xfb\x01\r\0\r\nz", 8);
  line->SendText(bytes);
  EXPECT_EQ(Drain(s.b), bytes) << "no telnet on a pipe";
  Put(k.b, bytes);
  close(k.b);  // the far end leaves with bytes still unread
  k.b = -1;
  std::string got;
  while (line->CharWaiting()) got += static_cast<char>(line->ReadChar());
  EXPECT_EQ(got, bytes);
  EXPECT_TRUE(CarrierEvent.Raised) << "end of file after the last byte";
}

// ---- what is no connection ----------------------------------------------------------

struct AbsentCase {
  const char* name;
  std::function<void(Fds& f, int& in, int& out)> make;
};

class NoConnection : public LineTest, public ::testing::WithParamInterface<AbsentCase> {};

TEST_P(NoConnection, AnswersZero) {
  Fds f;
  int in = -1, out = -1;
  GetParam().make(f, in, out);
  // The starting value is neither zero nor a signature, so the zero expected below must have been
  // written by the call.
  int irq = 1234;
  auto line = OpenStdioLine(in, out, irq);
  EXPECT_EQ(line, nullptr);
  EXPECT_EQ(irq, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoConnection,
    ::testing::Values(AbsentCase{"DevNull",
                                 [](Fds& f, int& in, int& out) {
                                   f.a = open("/dev/null", O_RDWR);
                                   in = out = f.a;
                                 }},
                      AbsentCase{"RegularFile",
                                 [](Fds& f, int& in, int& out) {
                                   char name[] = "/tmp/pmline.XXXXXX";
                                   f.a = mkstemp(name);
                                   // The name is removed at once; the open descriptor keeps the
                                   // file alive until Fds closes it, and nothing is left in the
                                   // directory.
                                   unlink(name);
                                   in = out = f.a;
                                 }},
                      AbsentCase{"ClosedDescriptors",
                                 [](Fds&, int& in, int& out) { in = out = 1000; }},
                      AbsentCase{"UnconnectedSocket",
                                 [](Fds& f, int& in, int& out) {
                                   // The descriptor is a socket, but it has never had a peer, so
                                   // there is no caller who could have left.
                                   f.a = socket(AF_INET, SOCK_STREAM, 0);
                                   in = out = f.a;
                                 }},
                      AbsentCase{"SocketInPipeOut",
                                 [](Fds& f, int& in, int& out) {
                                   int s[2], p[2];
                                   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
                                   ASSERT_EQ(pipe(p), 0);
                                   // Both far ends are closed. With matching kinds that would be a
                                   // lost carrier, as in the tests further down, but a socket on
                                   // one side and a pipe on the other make no connection at all,
                                   // and that answer comes first.
                                   close(s[1]);
                                   close(p[0]);
                                   f.a = s[0];
                                   f.b = p[1];
                                   in = f.a;
                                   out = f.b;
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a caller who hung up before the door started ---------------------------------------

class CallerAlreadyGone : public LineTest, public ::testing::WithParamInterface<AbsentCase> {};

// The connection was there and its caller has left: that is a lost carrier, not a
// missing driver.
TEST_P(CallerAlreadyGone, IsALostCarrier) {
  Fds f;
  int in = -1, out = -1;
  GetParam().make(f, in, out);
  int irq = 0;
  auto line = OpenStdioLine(in, out, irq);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(irq, FossilSignature);
  EXPECT_TRUE(line->CarrierLost());
  // The event is cleared here and again before CharWaiting because the calls before may have
  // raised it. The send and the look for input must each report the loss on their own.
  CarrierEvent = {};
  line->SendText("hello");
  EXPECT_TRUE(CarrierEvent.Raised);
  CarrierEvent = {};
  EXPECT_FALSE(line->CharWaiting());
  EXPECT_TRUE(CarrierEvent.Raised);
  // Without a character to give, ReadChar answers 0 and does not wait.
  EXPECT_EQ(line->ReadChar(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CallerAlreadyGone,
    ::testing::Values(AbsentCase{"TerminalWhoseFarEndIsGone",
                                 [](Fds& f, int& in, int& out) {
                                   MakePty(f);
                                   close(f.b);
                                   f.b = -1;
                                   in = out = f.a;
                                 }},
                      AbsentCase{"PipeWithoutReader",
                                 [](Fds& f, int& in, int& out) {
                                   int p[2];
                                   ASSERT_EQ(pipe(p), 0);
                                   close(p[0]);
                                   f.a = p[1];
                                   ASSERT_EQ(pipe(p), 0);
                                   f.b = p[0];
                                   // As the writing end of the key pipe stays open, the input
                                   // shows no end of file. Only the screen pipe, which has lost
                                   // its reader, tells that the caller is gone.
                                   f.more.push_back(p[1]);  // the keyboard side is still there
                                   in = f.b;
                                   out = f.a;
                                 }},
                      AbsentCase{"SocketPeerGone",
                                 [](Fds& f, int& in, int& out) {
                                   MakeSockets(f);
                                   close(f.b);
                                   f.b = -1;
                                   in = out = f.a;
                                 }},
                      AbsentCase{"SocketReset",
                                 [](Fds& f, int& in, int& out) {
                                   // A reset needs TCP; a local socket pair has no linger setting
                                   // that would produce one.
                                   MakeTcpPair(f);
                                   // Lingering switched on with a time of zero makes close reset
                                   // the connection instead of ending it in order, so the door's
                                   // end sees an error and not an end of file.
                                   linger hard{1, 0};
                                   setsockopt(f.b, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                                   close(f.b);  // the caller resets the connection
                                   f.b = -1;
                                   pollfd p{f.a, POLLIN, 0};
                                   // The reset has to reach the door's end before the line is
                                   // opened, or the test could open a connection that still looks
                                   // alive. poll also reports errors and hang-ups that were not
                                   // asked for, so it returns 1 for the reset.
                                   ASSERT_EQ(poll(&p, 1, 5000), 1);
                                   in = out = f.a;
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- signals while the line opens ------------------------------------------------------

// A connection that is there, made as AbsentCase makes one that is not.
using PresentCase = AbsentCase;

class SignalsAtOpen : public LineTest, public ::testing::WithParamInterface<PresentCase> {};

// An empty handler is not the same as ignoring the signal: an ignored signal interrupts no system
// call, while this one makes calls fail with EINTR.
void Ignore(int) {}

// A signal the door handles (a window change, a child ending, the time-out alarm) may
// come in while the line looks at a connection that is there: the look is no answer, and
// the caller is neither missing nor gone.
TEST_P(SignalsAtOpen, NeitherMissNorLoseTheCaller) {
  struct sigaction quiet {
  }, old{};
  // No flags are set, SA_RESTART among them, so the kernel does not restart an interrupted call
  // where it could, and the code that opens the line has to deal with it.
  quiet.sa_handler = Ignore;
  sigemptyset(&quiet.sa_mask);
  ASSERT_EQ(sigaction(SIGALRM, &quiet, &old), 0);
  // The alarm comes every 20 microseconds. Together with 2000 openings this lets signals land at
  // many different points of the open.
  const itimerval often{{0, 20}, {0, 20}}, off{};
  ASSERT_EQ(setitimer(ITIMER_REAL, &often, nullptr), 0);
  int missing = 0, gone = 0;
  for (int i = 0; i < 2000; ++i) {
    Fds f;
    int in = -1, out = -1;
    GetParam().make(f, in, out);
    int irq = 0;
    auto line = OpenStdioLine(in, out, irq);
    // Failures are counted instead of asserted, since an ASSERT would leave the test with the
    // timer running and the handler still in place.
    if (line == nullptr) {
      ++missing;
    } else if (line->CarrierLost()) {
      ++gone;
    }
    if (line) line->Close();
    // Each round starts without a loss: anything pending is folded first and then cleared along
    // with the event.
    CarrierGone();
    CarrierEvent = {};
  }
  // The timer is stopped before the old action returns. In the other order an alarm could meet the
  // default action, which ends the process.
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old, nullptr);
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(gone, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SignalsAtOpen,
                         ::testing::Values(PresentCase{"Socket",
                                                       [](Fds& f, int& in, int& out) {
                                                         MakeSockets(f);
                                                         in = out = f.a;
                                                       }},
                                           PresentCase{"Pipes",
                                                       [](Fds& f, int& in, int& out) {
                                                         int p[2];
                                                         ASSERT_EQ(pipe(p), 0);
                                                         f.a = p[0];
                                                         // The far ends of both pipes are kept open in more.
                                                         // Dropping them would turn a caller who is present
                                                         // into one who has left.
                                                         f.more.push_back(p[1]);
                                                         ASSERT_EQ(pipe(p), 0);
                                                         f.b = p[1];
                                                         f.more.push_back(p[0]);
                                                         in = f.a;
                                                         out = f.b;
                                                       }}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the end of a call on a socket ----------------------------------------------------

// The caller typed ahead and holds its end open.  Held by the door alone, the socket is
// shut down after the caller's bytes are read away, so the caller reads every byte and
// then the end; held by another process too (a BBS taking the call back), it is left as
// it is.
TEST_F(LineTest, EndOfCallOnASocket) {
  for (const bool heldElsewhere : {false, true}) {
    SCOPED_TRACE(heldElsewhere ? "held elsewhere" : "held alone");
    Fds f;
    MakeTcpPair(f);
    int irq = 0;
    SerialClose();
    SetLineOpener([&](int, int& answer, int, int) { return OpenStdioLine(f.a, f.a, answer); });
    SerialOpen(1, irq, 8, 0, 0, 3, 1);
    ASSERT_EQ(irq, FossilSignature);
    int gate[2];
    // The gate keeps the second holder alive for as long as the test needs it. The child inherits
    // f.a at the fork and then sits in a read that ends when the parent closes the writing end.
    ASSERT_EQ(pipe(gate), 0);
    pid_t holder = -1;
    if (heldElsewhere) {
      holder = fork();
      if (holder == 0) {
        char c;
        // The child must give up its own copy of the writing end, or its read would wait for
        // itself and never see the end of the pipe.
        close(gate[1]);
        [[maybe_unused]] ssize_t n = read(gate[0], &c, 1);  // holds f.a until the gate closes
        // _exit skips the exit handlers and stream buffers copied from the parent, which must run
        // and be flushed only once.
        _exit(0);
      }
    }
    close(gate[0]);
    // The 17 bytes are the 16 characters of the literal and its closing NUL. They matter because
    // closing a TCP socket with unread input resets the connection, which can cost the caller
    // output not read yet.
    ASSERT_EQ(send(f.b, "y\r\n\r\0typed ahead", 17, 0), 17);
    const std::string goodbye(200000, 'g');
    // The caller reads as it comes, until the door's side ends or stays quiet a while once
    // everything is there.
    std::string got;
    bool ended = false;
    std::thread caller([&] {
      char buf[65536];
      for (;;) {
        pollfd p{f.b, POLLIN, 0};
        const bool all = got.find(goodbye) != std::string::npos;
        // Up to 10 s are allowed for the goodbye to arrive. Once it is there, 1.5 s of silence is
        // taken to mean that the connection stays open.
        if (poll(&p, 1, all ? 1500 : 10000) != 1) break;
        const ssize_t n = recv(f.b, buf, sizeof buf, 0);
        if (n <= 0) {
          // Only a read of zero bytes is an orderly end. A reset gives -1 and leaves ended false,
          // so it fails the case where the door alone held the socket.
          ended = n == 0;
          break;
        }
        got.append(buf, static_cast<size_t>(n));
      }
    });
    SendText(goodbye);
    EndCallerLine();
    EXPECT_FALSE(LineIsOpen());
    // The door's exit closes its descriptor: alone, that ends the call even where the
    // search for other holders ran out of time on a busy machine.
    close(f.a);
    f.a = -1;
    caller.join();
    // The telnet offers come ahead of the text, so the goodbye is searched for and not compared
    // with the whole.
    EXPECT_NE(got.find(goodbye), std::string::npos) << got.size();
    EXPECT_EQ(ended, !heldElsewhere);
    // Closing the gate lets the child go. It is released only after the caller has finished, since
    // its hold on the socket is what is being tested, and then waited for so that no dead child
    // remains.
    close(gate[1]);
    if (holder > 0) waitpid(holder, nullptr, 0);
  }
}

// ---- the seven operations ---------------------------------------------------------------

TEST_F(LineTest, PortZeroLeavesTheLineClosed) {
  int opened = 0;
  // The return type is spelled out because a bare nullptr would give the lambda a type of its own
  // instead of a pointer to a line.
  SetLineOpener([&](int, int&, int, int) -> std::unique_ptr<LineBackend> {
    ++opened;
    return nullptr;
  });
  int irq = 0;
  SerialOpen(0, irq, 8, 0, 0, 3, 1);
  EXPECT_EQ(opened, 0);
  EXPECT_FALSE(LineIsOpen());
  // Without a line the operations still have to be callable: output is dropped, queries answer 0
  // or -1, and none of this may count as a lost carrier.
  SendText("nothing");
  PurgeInput();
  EXPECT_EQ(CharWaiting(), 0);
  EXPECT_EQ(ReadChar(), 0);
  EXPECT_EQ(CarrierLost(), 0);
  EXPECT_EQ(LinePollFd(), -1);
  EXPECT_FALSE(CarrierGone());
}

TEST_F(LineTest, ReopeningReleasesTheFirstLineAndKeepsTheBbsDescriptor) {
  Fds f;
  MakePty(f);
  termios before{};
  ASSERT_EQ(tcgetattr(f.a, &before), 0);
  SetLineOpener([&](int, int& irq, int, int) { return OpenStdioLine(f.a, f.a, irq); });
  int irq = 0;
  SerialOpen(1, irq, 8, 0, 0, 3, 1);
  ASSERT_TRUE(LineIsOpen());
  const int first = LinePollFd();
  ASSERT_GE(first, 0);
  // No SerialClose comes first, so this call has to let go of the earlier line itself. The
  // terminal is raw by now, and the descriptor in f.a must survive the change, as the key and the
  // "ok" show.
  SerialOpen(1, irq, 8, 0, 0, 3, 1);  // the idle re-open
  EXPECT_TRUE(LineIsOpen());
  Put(f.b, "r");
  EXPECT_EQ(CharWaiting(), 1);
  EXPECT_EQ(ReadChar(), 'r');
  SendText("ok");
  EXPECT_EQ(Drain(f.b), "ok");
  SerialClose();
  RestoreCallerTerminals();
  termios after{};
  ASSERT_EQ(tcgetattr(f.a, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag) << "the second open saved the raw mode as cooked";
  EXPECT_NE(fcntl(f.a, F_GETFD), -1);
}

TEST_F(LineTest, PurgeDropsWaitingInput) {
  Fds f;
  auto line = OpenTelnet(f);
  ASSERT_NE(line, nullptr);
  // Eight ordinary characters are followed by a request for an unknown option. The purge has to
  // read them through the telnet parser and not throw raw bytes away: the keys vanish, and ff fd
  // 18 still gets its refusal.
  Put(f.b, "old keys\xff\xfd\x18");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  line->PurgeInput();
  EXPECT_EQ(Drain(f.b), "\xff\xfc\x18") << "commands met while purging are still answered";
  Put(f.b, "n");
  EXPECT_EQ(Take(*line), "n");
}

TEST_F(LineTest, CallerTerminalNameIsStandardInputsTerminal) {
  Fds f;
  MakePty(f);
  // Standard input belongs to the whole test process, so a copy is kept and put back before the
  // two names are compared.
  const int saved = dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(dup2(f.a, STDIN_FILENO), STDIN_FILENO);
  const std::string name = CallerTerminalName();
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  dup2(p[0], STDIN_FILENO);
  const std::string onPipe = CallerTerminalName();
  dup2(saved, STDIN_FILENO);
  close(saved);
  close(p[0]);
  close(p[1]);
  EXPECT_EQ(name, ttyname(f.a));
  EXPECT_EQ(onPipe, "");
}

// ---- direct serial port ---------------------------------------------------------------

TEST_F(LineTest, SerialDeviceComesFromTheEnvironmentElseTtyS) {
  setenv("COM3", "/dev/ttyUSB0", 1);
  unsetenv("COM2");
  setenv("COM4", "", 1);
  EXPECT_EQ(SerialDeviceName(3), "/dev/ttyUSB0");
  // Ports count from 1 and the ttyS devices from 0, so port 2 is ttyS1 and port 4 is ttyS3.
  EXPECT_EQ(SerialDeviceName(2), "/dev/ttyS1");
  EXPECT_EQ(SerialDeviceName(4), "/dev/ttyS3") << "an empty setting is no setting";
  unsetenv("COM3");
  unsetenv("COM4");
}

// The flow number is a pair of bits: 1 stands for XON/XOFF, 2 for RTS/CTS, and 3 for both
// together.
struct FlowCase {
  int flow;
  bool rtsCts, xonXoff;
};

class SerialFlow : public LineTest, public ::testing::WithParamInterface<FlowCase> {};

TEST_P(SerialFlow, RawEightNOneAtTheBbsSpeedWithDtrKeptAtClose) {
  Fds f;
  MakePty(f);
  termios bbs{};
  ASSERT_EQ(tcgetattr(f.a, &bbs), 0);
  cfsetispeed(&bbs, B2400);
  cfsetospeed(&bbs, B2400);
  // The terminal starts with settings opposite to those the line needs, so that each check below
  // shows a change that the open made. The speed is the exception, as it has to stay.
  bbs.c_cflag |= HUPCL | PARENB | CSTOPB;
  bbs.c_lflag |= ICANON | ECHO;
  ASSERT_EQ(tcsetattr(f.a, TCSANOW, &bbs), 0);
  // Read back for the comparison after the close, since a pseudo-terminal need not keep every
  // setting it is given.
  ASSERT_EQ(tcgetattr(f.a, &bbs), 0);
  // The line opens the same terminal by its name, through a descriptor of its own. Modes belong to
  // the terminal and not to a descriptor, so f.a shows what the line has set.
  setenv("COM5", ttyname(f.a), 1);

  auto line = OpenSerialLine(5, GetParam().flow);
  unsetenv("COM5");
  ASSERT_NE(line, nullptr);
  termios t{};
  ASSERT_EQ(tcgetattr(f.a, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B2400)) << "speed kept";
  // One comparison covers four settings: eight data bits have to be set, and parity, the second
  // stop bit and hang-up on close have to be clear.
  EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | HUPCL), static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, GetParam().rtsCts);
  EXPECT_EQ((t.c_iflag & IXON) != 0, GetParam().xonXoff);
  EXPECT_EQ((t.c_iflag & IXOFF) != 0, GetParam().xonXoff);

  line->SendText("hi\n");
  EXPECT_EQ(Drain(f.b), "hi\n");
  line->Close();
  termios after{};
  ASSERT_EQ(tcgetattr(f.a, &after), 0);
  // This is the one mode that does not come back: HUPCL was asked for above and must still be off
  // after the close. For that reason the control flags are not compared with the old ones as a
  // whole.
  EXPECT_EQ(after.c_cflag & HUPCL, 0u) << "closing must never lower DTR";
  EXPECT_EQ(after.c_lflag, bbs.c_lflag) << "the BBS's modes come back";
  EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B2400));
}

INSTANTIATE_TEST_SUITE_P(Flows, SerialFlow,
                         ::testing::Values(FlowCase{0, false, false}, FlowCase{1, false, true},
                                           FlowCase{2, true, false}, FlowCase{3, true, true}));

TEST_F(LineTest, SerialPortThatIsNoTerminalDoesNotOpen) {
  setenv("COM6", "/nonexistent/ttyS9", 1);
  EXPECT_EQ(OpenSerialLine(6, 3), nullptr);
  // This device does open, unlike the missing one before it, so here it is the lack of a terminal
  // behind it that must refuse the line.
  setenv("COM6", "/dev/null", 1);
  EXPECT_EQ(OpenSerialLine(6, 3), nullptr);
  unsetenv("COM6");
}

TEST_F(LineTest, SerialHangupRaisesTheEvent) {
  Fds f;
  MakePty(f);
  setenv("COM7", ttyname(f.a), 1);
  auto line = OpenSerialLine(7, 3);
  unsetenv("COM7");
  ASSERT_NE(line, nullptr);
  // A key gets through first, so the empty answer after the hang-up comes from the loss and not
  // from a line that never worked.
  Put(f.b, "y");
  EXPECT_EQ(Take(*line), "y");
  close(f.b);
  f.b = -1;
  EXPECT_FALSE(line->CharWaiting());
  EXPECT_TRUE(CarrierEvent.Raised);
}

}  // namespace
