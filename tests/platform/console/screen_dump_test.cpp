// The last screen as terminal text: code page 437 as UTF-8, each PC attribute as one SGR
// sequence, and nothing past the last thing on a row or on the screen.
#include "platform/console/screen_dump.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

struct DumpCase {
  const char* name;
  int row, col;
  std::string text;
  uint8_t attr;
  std::string want;  // the whole dump
};

class ScreenDumpTest : public ::testing::TestWithParam<DumpCase> {};

TEST_P(ScreenDumpTest, WritesRowsAsTerminalText) {
  const DumpCase& c = GetParam();
  PcScreen s;
  s.PutText(c.row, c.col, c.text, c.attr);
  EXPECT_EQ(ScreenDumpText(s), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenDumpTest,
    ::testing::Values(
        DumpCase{"GreyOnBlack", 1, 1, "Hi", 0x07, "\x1b[0;37;40mHi\x1b[0m\n"},
        // Blue 1 and red 4 swap places in SGR order; bright is the 90s.
        DumpCase{"BrightYellowOnRed", 1, 1, "7%", MakeAttr(14, 4), "\x1b[0;93;41m7%\x1b[0m\n"},
        DumpCase{"BlinkingCyanOnBlue", 1, 1, "x", MakeAttr(16 + 3, 1), "\x1b[0;36;44;5mx\x1b[0m\n"},
        DumpCase{"Cp437AsUtf8", 1, 1, "\xC9\xCD\xBB\xB0\xE1", 0x07,
                 "\x1b[0;37;40m\u2554\u2550\u2557\u2591\u00DF\x1b[0m\n"},
        // Leading blanks and empty rows above stay, so rows keep their places.
        DumpCase{"RowsAboveAndColumnsBeforeKept", 3, 4, "ab", 0x07,
                 "\n\n\x1b[0;37;40m   ab\x1b[0m\n"},
        // A blank on a coloured background is something to see.
        DumpCase{"ColouredBlanksKept", 1, 1, "  ", MakeAttr(7, 1), "\x1b[0;37;44m  \x1b[0m\n"},
        DumpCase{"EmptyScreenIsNothing", 1, 1, "   ", 0x07, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScreenDump, AttributeChangesOnlyWhereTheyChangeAndEveryRowEndsReset) {
  PcScreen s;
  s.PutText(1, 1, "ab", 0x07);
  s.PutText(1, 3, "c", 0x0E);
  s.PutText(2, 1, "d", 0x0E);
  EXPECT_EQ(ScreenDumpText(s),
            "\x1b[0;37;40mab\x1b[0;93;40mc\x1b[0m\n"
            "\x1b[0;93;40md\x1b[0m\n");
}

// The caller's rows without the status line below them: rows past lastRow never show, and
// the blank rows between the two are not kept either.
TEST(ScreenDump, StopsAtTheLastRowAskedFor) {
  PcScreen s;
  s.PutText(2, 1, "caller", 0x07);
  s.PutText(24, 1, "status", 0x70);
  s.PutText(25, 1, "line", 0x70);
  EXPECT_EQ(ScreenDumpText(s, 23), "\n\x1b[0;37;40mcaller\x1b[0m\n");
  EXPECT_EQ(ScreenDumpText(s, 1), "");
  const std::string all = ScreenDumpText(s);
  EXPECT_NE(all.find("status"), std::string::npos);
  EXPECT_TRUE(all.ends_with("\x1b[0;30;47mline\x1b[0m\n"));
}

TEST(ScreenDump, WholeScreenGoesThroughAPipe) {
  PcScreen s;
  for (int r = 1; r <= PcScreen::Rows; ++r) s.FillRow(r, 0xDB, MakeAttr(r % 16, r % 8));
  const std::string want = ScreenDumpText(s);
  ASSERT_GT(want.size(), 25u * 80u * 3u);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_TRUE(WriteScreenDump(fds[1], s));
  close(fds[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, n);
  close(fds[0]);
  EXPECT_EQ(got, want);
  EXPECT_FALSE(WriteScreenDump(fds[1], s));  // closed: reported, not a crash
}

}  // namespace
