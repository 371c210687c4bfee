// User names straight from a passwd file: the first entry of a uid, its number when there
// is none, and lines that are not entries passed over.
#include "platform/dos/users.h"

#include <gtest/gtest.h>

#include "support/scratch_dir.h"

TEST(UserName, FromThePasswdFileOrTheNumber) {
  ScratchDir dir;
  dir.Write("passwd",
            "root:x:0:0:root:/root:/bin/bash\n"
            "# a comment line\n"
            "\n"
            "bbs:x:1001:1001:The BBS,,,:/home/bbs:/bin/sh\n"
            "broken line without fields\n"
            ":x:1002:1002::/:/bin/sh\n"
            "odd:x:10x3:1003::/:/bin/sh\n"
            "twin:x:1001:1001::/:/bin/sh\n"
            "+nisuser::::::\n"
            "last:x:4294967294:65534::/:/usr/sbin/nologin");
  const std::string file = (dir.path() / "passwd").string();
  const struct {
    unsigned long uid;
    const char* name;
  } cases[] = {
      {0, "root"},
      {1001, "bbs"},   // the first of two entries with one uid
      {1002, "1002"},  // an entry without a name
      {1003, "1003"},
      {103, "103"},            // a uid that is not a number matches nothing
      {4294967294ul, "last"},  // the last line, without its line feed
      {4242, "4242"},
  };
  for (const auto& c : cases) EXPECT_EQ(UserName(c.uid, file), c.name) << c.uid;
  EXPECT_EQ(UserName(0, (dir.path() / "missing").string()), "0");
}
