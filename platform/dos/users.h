// Names of the machine's users, read from the passwd file itself: a statically linked
// program cannot load the name-service modules that getpwuid() would call on.
#pragma once
#include <string>

// The login name of uid in the passwd file, or the number as text when the file has no
// entry for it (a user known only to a directory service, or no readable file).
std::string UserName(unsigned long uid, const std::string& passwdFile = "/etc/passwd");
