// A scratch copy of the sample node with a remote caller, for benchmarks that run the door.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// Makes a scratch directory named after tag, copies the sample node into dir/node with the
// caller on COM1 instead of the sample's local logon, and points the door's attach points
// and terminal there.  Returns the node's path; dir is set to the scratch directory.
inline std::filesystem::path RemoteSampleNode(const char* source, const char* tag,
                                              std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / (std::string(tag) + ".XXXXXX")).string();
  dir = mkdtemp(tmpl.data());
  const fs::path node = dir / "node";
  fs::copy(fs::path(source) / "examples" / "node", node);
  std::ifstream in(node / "DOOR.SYS", std::ios::binary);
  std::string drop((std::istreambuf_iterator<char>(in)), {});
  in.close();
  drop.replace(0, drop.find("\r\n"), "COM1:");
  std::ofstream(node / "DOOR.SYS", std::ios::binary) << drop;
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  setenv("TERM", "xterm", 1);
  return node;
}
