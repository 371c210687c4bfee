// `postmeter --check DOOR.CFG`: the door configuration read as a call reads it and said in
// words for the sysop, with one line for each finding, naming the line of the file it is
// about.  It only reads: no call is started, no line opened, no file or log written.
#pragma once
#include <functional>
#include <string>

struct ConfigCheck {
  std::string report;  // lines of at most 80 columns, each ended by "\n"
  int exitCode = 0;    // 1 when a finding is an error; notes alone leave it 0
};

// configPath as the sysop gave it; environment(name) is a variable's value, "" when unset.
ConfigCheck CheckConfiguration(const std::string& configPath,
                               const std::function<std::string(const std::string&)>& environment);

// The command word: argv[1] is "--check", argv[2] the configuration file.  Prints the report
// on standard output and returns its exit code; 2 without exactly one file named.
int CheckMain(int argc, char** argv);
