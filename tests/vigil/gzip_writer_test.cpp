// The gzip output: every written line can be decompressed at once, the
// stream is complete after Close, and Close never cuts a line.
#include "tools/vigil/gzip_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/vigil/vigil_process.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

struct Inflated {
  std::string text;
  bool complete = false;  // final block and trailer seen and checked
};

// Decompresses as much of a gzip file as is there.
Inflated Inflate(const std::string& gz) {
  Inflated out;
  z_stream zs{};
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
      out.complete = true;
      break;
    }
    if (rc != Z_OK) break;
    if (zs.avail_in == 0 && zs.avail_out != 0) break;
  }
  inflateEnd(&zs);
  return out;
}

TEST(GzipWriterTest, EachLineIsReadableAtOnceAndTheStreamCompleteAfterClose) {
  vigiltest::TempDir dir;
  const std::string path = dir.File("out.gz");
  auto [writer, err] = vigil::GzipWriter::Create(path);
  ASSERT_FALSE(err) << err.message();

  writer->WriteLine("{\"a\":1}");
  Inflated partial = Inflate(ReadFile(path));
  EXPECT_EQ(partial.text, "{\"a\":1}\n");
  EXPECT_FALSE(partial.complete);
  writer->WriteLine("{\"b\":2}");
  EXPECT_EQ(Inflate(ReadFile(path)).text, "{\"a\":1}\n{\"b\":2}\n");

  writer->Close();
  const std::string closed = ReadFile(path);
  Inflated all = Inflate(closed);
  EXPECT_EQ(all.text, "{\"a\":1}\n{\"b\":2}\n");
  EXPECT_TRUE(all.complete);
  // gzip magic, deflate, no flags: no file name, no comment.
  ASSERT_GE(closed.size(), 4u);
  EXPECT_EQ(closed.substr(0, 4), std::string("\x1f\x8b\x08\x00", 4));

  writer->WriteLine("late");
  writer->Close();
  EXPECT_EQ(ReadFile(path), closed);
}

TEST(GzipWriterTest, CloseDuringWritesNeverCutsALine) {
  vigiltest::TempDir dir;
  const std::string path = dir.File("out.gz");
  auto [writer, err] = vigil::GzipWriter::Create(path);
  ASSERT_FALSE(err) << err.message();
  std::atomic<int> written{0};
  std::thread producer([&, w = writer.get()] {
    const std::string line(200, 'x');
    for (int i = 0; i < 20000; ++i) {
      w->WriteLine(std::to_string(i) + line);
      written.store(i + 1);
    }
  });
  while (written.load() < 100) std::this_thread::yield();
  writer->Close();
  producer.join();

  Inflated all = Inflate(ReadFile(path));
  ASSERT_TRUE(all.complete);
  ASSERT_FALSE(all.text.empty());
  EXPECT_EQ(all.text.back(), '\n');
  size_t lines = 0;
  for (size_t start = 0; start < all.text.size(); ++lines) {
    const size_t end = all.text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(all.text.substr(start, end - start), std::to_string(lines) + std::string(200, 'x'));
    start = end + 1;
  }
  EXPECT_GE(lines, 100u);
}

TEST(GzipWriterTest, FileThatCannotBeCreatedIsAnError) {
  vigiltest::TempDir dir;
  const std::string path = dir.File("missing/out.gz");
  auto [writer, err] = vigil::GzipWriter::Create(path);
  EXPECT_EQ(writer, nullptr);
  EXPECT_EQ(err.message(), "open " + path + ": no such file or directory");
}

}  // namespace
