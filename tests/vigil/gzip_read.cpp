/*
 * Reads a file whole and decompresses however much of a gzip stream is there, member after member,
 * telling a stream that reached its end from one cut short.
 */
#include "tests/vigil/gzip_read.h"

#include <zlib.h>

#include <fstream>
#include <sstream>

namespace vigiltest {

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

Inflated Inflate(const std::string& gz) {
  Inflated out;
  z_stream zs{};
  // Adding 16 makes zlib accept only the gzip wrapper and check its trailer before it returns
  // Z_STREAM_END.
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return out;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  zs.avail_in = static_cast<uInt>(gz.size());
  char buf[65536];
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    const int rc = inflate(&zs, Z_SYNC_FLUSH);
    out.text.append(buf, sizeof buf - zs.avail_out);
    if (rc == Z_STREAM_END) {
      ++out.members;
      if (zs.avail_in == 0) {
        out.complete = true;
        break;
      }
      // Another member follows.
      inflateReset(&zs);
      continue;
    }
    if (rc != Z_OK) break;
    // Input used up inside a member: the text so far is kept and complete stays false.
    if (zs.avail_in == 0 && zs.avail_out != 0) break;
  }
  inflateEnd(&zs);
  return out;
}

}  // namespace vigiltest
