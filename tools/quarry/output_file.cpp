/*
 * Opens the -out file for writing and words a failure with its path and cause.
 */
#include "tools/quarry/output_file.h"

#include <fcntl.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace quarry {

std::pair<int, errors::Error> OpenOutputFile(const std::string& path, bool overwrite) {
  // O_EXCL makes the test for an existing file and the creation one step, so a file that appears
  // in between is not overwritten.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL);
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd >= 0) return {fd, {}};
  // Saved at once, since later calls may change errno before it is compared below.
  const int errnum = errno;
  std::string text = std::strerror(errnum);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  std::string message = "open " + path + ": " + text;
  if (errnum == EEXIST) message += " (-overwrite replaces it)";
  return {-1, errors::Error::New(message)};
}

}  // namespace quarry
