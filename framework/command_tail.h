// The command tail: the configuration path and the option words after it (FD, LOCAL,
// REMOTE, PAUSE, WWIV, CP437, UTF8 and the IRQ forms).  Start-up reads it once; the end of
// the call and the time check ask it again.
#pragma once
#include <string>

// The tail with leading blanks removed, cut after its first blank: the configuration path
// (upper case and as spelled) and the options after it (upper case).
struct TailParts {
  std::string first, originalFirst, options;
};

TailParts SplitTail(const std::string& argsTail);

// Sets the start-up state from the options: the IRQ option, FD (anywhere after the
// configuration path, as DOS doors read it) and the whole words REMOTE, PAUSE, WWIV, CP437
// and UTF8.
void ReadOptions(const std::string& options);

// Whether the command tail asks for a local test run: LOCAL after the configuration path,
// or LOCAL alone as the first word.  A path such as /usr/local/etc/door.cfg does not.
bool LocalRunAsked(const std::string& argsTail);

// Whether the first word is a mistyped option rather than a configuration path: it begins
// with "-", is none of the door's own first-word options and names nothing that exists.
bool MistypedOption(const std::string& firstWord);

// Whether FD stands among the options, by the same rule start-up reads it: standard error
// may then be the caller's line.
bool FdAsked(const std::string& argsTail);

// The port the caller's line is opened on.  Under REMOTE with FD the caller is on standard
// input and output whatever port the drop file names, so a port of 0 there still opens it.
int CallerLinePort();
