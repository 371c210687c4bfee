// A user's login name for what the door shows, without the name service switch: a build
// linked statically has no working getpwuid.
#pragma once
#include <sys/types.h>

#include <string>

// The name /etc/passwd gives uid, or the number itself when it gives none.
std::string UserNameOf(uid_t uid);
// The same, looked up in the passwd-format file at path (tests).
std::string UserNameOf(uid_t uid, const std::string& path);
// The group /etc/passwd gives uid as its own, or fallback when it gives none.
gid_t PrimaryGroupOf(uid_t uid, gid_t fallback);
