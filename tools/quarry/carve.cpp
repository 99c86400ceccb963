#include "tools/quarry/carve.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "log/log.h"
#include "tools/quarry/scanner.h"

namespace quarry {

namespace {

// "open PATH: no such file or directory", the way the platform words it.
errors::Error SysError(const char* op, const std::string& path, int errnum) {
  std::string text = std::strerror(errnum);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return errors::Error::New(std::string(op) + " " + path + ": " + text);
}

int OpenOrExit(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) LogErrorAndExit(SysError("open", path, errno));
  return fd;
}

void PrintChunkEvents(evtx::ChunkPtr chunk, Printer& printer, Progress* progress) {
  // A chunk without record offsets (unreadable, invalid header, template
  // table failure) has nothing to stream.
  if (chunk->EventOffsets.empty()) return;
  auto events = evtx::Chunk::Events(std::move(chunk));
  std::vector<evtx::SableMapPtr> run;
  while (events->RecvAll(run)) {
    for (const evtx::SableMapPtr& event : run) printer.printEvent(event.get());
    if (progress != nullptr) progress->AddEvents(run.size());
    run.clear();
  }
}

}  // namespace

std::pair<evtx::ChunkPtr, errors::Error> fetchChunkFromReader(int fd, int64_t offset) {
  auto chunk = std::make_shared<evtx::Chunk>();
  chunk->Offset = offset;
  const ssize_t got = chunk->ReadBytes(fd, offset);
  if (got < 0) return {chunk, errors::Error::New(std::string("read: ") + std::strerror(errno))};
  if (got == 0) return {chunk, errors::EOFError()};
  evtx::DecodeChunkHeader(chunk->Data.data(), &chunk->Header);
  if (errors::Error err = chunk->Header.Validate()) return {chunk, err};
  errors::Error err = evtx::ParseChunkTables(*chunk, /*ignoreStringTableError=*/true);
  return {chunk, err};
}

void carveFile(const std::string& path, int64_t offset, int64_t limit, Printer& printer, Progress* progress) {
  // One handle for the scanner, one for loading chunks, so that their
  // positions never interfere.
  const int scanFd = OpenOrExit(path);
  const int chunkFd = OpenOrExit(path);
  struct stat st {};
  const double size = ::fstat(chunkFd, &st) == 0 && st.st_size > 0 ? static_cast<double>(st.st_size) : 1.0;
  // A position that cannot be taken leaves the scan at the start.
  ::lseek(scanFd, offset, SEEK_SET);
  ::lseek(chunkFd, offset, SEEK_SET);

  // Lines about the chunks and records found name the file they come from.
  auto source = std::make_shared<const std::string>(path);
  const logging::LogSubject subject(*source);
  printer.SetSource(path);

  auto scanner = findChunksOffsets(scanFd);
  int64_t count = 0;
  while (auto chunkOffset = scanner->offsets().Recv()) {
    Infof("Parsing Chunk @ Offset: {} (0x{:08x})", *chunkOffset, *chunkOffset);
    auto [chunk, err] = fetchChunkFromReader(chunkFd, *chunkOffset);
    if (err) LogError(err);
    chunk->Source = source;
    PrintChunkEvents(std::move(chunk), printer, progress);
    if (progress != nullptr) progress->WithinFile(static_cast<double>(*chunkOffset + evtx::ChunkSize) / size);
    ++count;
    if (limit > 0 && count >= limit) break;
    Debugf("End of the loop");
  }
  // With the limit reached the scanner may still be reading or waiting on a
  // full queue: stop it before its handle goes away.
  scanner->Stop();
  ::close(scanFd);
  ::close(chunkFd);
}

}  // namespace quarry
