// The helpers every reader shares: numbers from text, clock minutes, the line reader and
// the drop-file check.
#include "dropfiles/reader_helpers.h"

#include <cstdio>
#include <string>
#include <vector>

#include "drop_file_test.h"
#include "platform/dos/errors.h"

namespace {

TEST(NumbersFromText, LeadingNumberRoundedHalfToEven) {
  struct Case {
    std::string text;
    int value;
  } cases[] = {
      {"123", 123},       {"  123  ", 123},   {"12abc", 12}, {"abc", 0},     {"", 0},
      {"-7", -7},         {"+7", 7},          {"2.5", 2},    {"3.5", 4},     {"-2.5", -2},
      {"2.51", 3},        {"2.4999", 2},      {"0.5", 0},    {"1.5", 2},     {"1 2", 12},
      {"007", 7},         {".6", 1},          {"-", 0},      {"12.3.4", 12}, {"32767", 32767},
      {"-32768", -32768}, {"32767.4", 32767}, {"\t9", 9},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(NumberInt16(k.text), k.value) << '"' << k.text << '"';
    EXPECT_EQ(NumberInt32(k.text), k.value) << '"' << k.text << '"';
  }
  EXPECT_EQ(NumberInt32("2147483647"), 2147483647);
  EXPECT_EQ(NumberInt32("-2147483648"), -2147483647 - 1);
}

TEST(NumbersFromText, OutOfRangeIsAnOverflow) {
  auto errorOf = [](auto f) {
    try {
      f();
    } catch (const DosError& e) {
      return e.number;
    }
    return 0;
  };
  for (const std::string& text :
       std::vector<std::string>{"32768", "-32769", "32767.5", "40000", std::string(400, '9')})
    EXPECT_EQ(errorOf([&] { NumberInt16(text); }), 6) << text;
  for (std::string text : {"2147483648", "-2147483649", "99999999999999999999"})
    EXPECT_EQ(errorOf([&] { NumberInt32(text); }), 6) << text;
  EXPECT_EQ(errorOf([] { NumberInt16("32766.5"); }), 0);  // rounds to the even 32766
}

TEST(MinutesOfDayTest, HoursAndMinutes) {
  struct Case {
    std::string text;
    int minutes;
  } cases[] = {{"07:05", 425}, {"", 0},           {"23:59", 1439}, {"00:00", 0},
               {"7:05", 425},  {"10:05:30", 630}, {"ab:cd", 0}};
  for (const auto& k : cases) EXPECT_EQ(MinutesOfDay(k.text), k.minutes) << k.text;
}

class LineReaderTest : public DropFileTest {};

TEST_F(LineReaderTest, NumberedLinesTrimmedOfBlanksOnly) {
  dir_.Write("F.TXT", "  one  \r\n\ttwo\t\r\nthree\nfour\rfive\r\nsix\r\n");
  auto lines = ReadDropFileLines("F.TXT", 8, true);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"one", "\ttwo\t", "three", "four", "five", "six", "", ""}));
  EXPECT_EQ(ReadDropFileLines("F.TXT", 1, false), std::vector<std::string>{"  one  "});
  EXPECT_EQ(LineOf(lines, 6), "six");
  EXPECT_EQ(LineOf(lines, 9), "");
  EXPECT_EQ(LineOf(lines, 0), "");
}

TEST_F(LineReaderTest, AFileThatCannotBeOpenedIsAnError) {
  int number = 0;
  try {
    ReadDropFileLines("NONE.TXT", 3, true);
  } catch (const DosError& e) {
    number = e.number;
  }
  EXPECT_EQ(number, 53);
}

TEST_F(LineReaderTest, AMissingDropFileIsReportedWithTheReadersLocation) {
  ExpectErrorEnd([] { CheckDropFile("NOPE.SYS", 77); }, 53, 77);
  // A directory of that name is no drop file either.
  std::remove("KELVAN.ERR");
  dir_.Write("DIR.SYS/x", "");
  ExpectErrorEnd([] { CheckDropFile("DIR.SYS", 30); }, 53, 30);
  // An existing file, in any letter case, passes.
  dir_.Write("door.sys", "x\r\n");
  EXPECT_EQ(ExitCodeOf([] { CheckDropFile("DOOR.SYS", 30); }), -1);
}

TEST_F(LineReaderTest, TheMissingFileNoticeIsShownForFourSecondsOrUntilAKey) {
  // What the sysop sees while the door waits, before the error report takes the screen.
  std::string shown;
  int attr = -1, bells = 0;
  double firstWait = 0;
  clock().OnAdvance = [&](ManualClock& c) {
    if (!shown.empty()) return;
    const PcScreen& screen = TheConsole().Screen;
    for (int col = 20; col < 20 + 27; ++col)
      shown.push_back(static_cast<char>(screen.At(19, col).ch));
    attr = screen.At(19, 20).attr;
    bells = screen.BellCount;
    firstWait = c.Elapsed();
  };
  const double start = clock().Elapsed();
  ExitCodeOf([] { CheckDropFile("NOPE.SYS", 30); });
  const double waited = clock().Elapsed() - start;
  EXPECT_EQ(shown, "Error reading System File!!");
  EXPECT_EQ(attr, MakeAttr(12, 0));
  EXPECT_GE(bells, 1);
  EXPECT_GT(firstWait, start);

  std::remove("KELVAN.ERR");
  TheConsole().PushKey("x");
  const double start2 = clock().Elapsed();
  ExitCodeOf([] { CheckDropFile("NOPE.SYS", 30); });
  const double waited2 = clock().Elapsed() - start2;
  // The key ends the four seconds (and, left in the buffer, the error report's pause).
  EXPECT_GE(waited - waited2, 3.9);
  EXPECT_GE(waited, 4.0);
}

}  // namespace
