// CHAIN.TXT: the first 29 trimmed lines; only the lines the door uses are taken, since
// this file is never written back.
#include <string>
#include <vector>

#include "dropfiles/caller_record.h"
#include "dropfiles/reader_helpers.h"
#include "dropfiles/readers.h"
#include "dropfiles/text_fields.h"
#include "output/errorreport.h"

namespace {

// The file counts seconds; the record keeps whole minutes (the remainder is dropped).
int16_t MinutesOfSeconds(const std::string& line) {
  return StoreInt16(NumberInt32(line) / 60);
}

}  // namespace

void ReadChainTxt() {
  TRAP(ReaderLocation::ChainTxt, [] {
    CallerRecord& c = Caller;
    c.DropFileKind = KindChainTxt;
    CheckDropFile(c.DropFilePath, ReaderLocation::ChainTxt);
    const std::vector<std::string> lines = ReadDropFileLines(c.DropFilePath, 29, true);
    auto line = [&lines](int n) -> const std::string& { return LineOf(lines, n); };

    c.UserName = line(3);
    c.LastDateOn = line(8);
    c.SecurityLevel = NumberInt32(line(11));
    if (Contains(line(14), "1")) c.GraphicsMode = -1;
    c.MinutesLeft = MinutesOfSeconds(line(16));
    c.ConnectSpeed = Contains(line(20), "KB") ? "LOCAL" : line(20);
    c.ComPort = NumberInt16(line(21));
    c.MinutesUsed = MinutesOfSeconds(line(25));
    c.TotalUploads = NumberInt32(line(27));
    c.TotalDownloads = NumberInt32(line(29));
    c.LocalDisplay = -1;
    c.NodeNumber = 1;
  });
}
