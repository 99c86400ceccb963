// What the file arguments stand for: an argument that names a folder stands
// for every .evtx file under it (any case of the extension), recursively,
// in byte order of their paths; any other argument for itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "errors/error.h"

namespace quarry {

struct Input {
  std::string path;
  // Bytes, when known (0 otherwise): the progress display's measure.
  int64_t size = 0;
  // A regular file, which opens without waiting (a named pipe waits for a
  // writer).
  bool regular = false;
  // An entry of a folder that cannot be read: reported in its place
  // instead of being handled.
  errors::Error problem;
};

// Whether a file name ends with ".evtx" in any case.
bool HasEvtxExtension(const std::string& name);

// The inputs of the arguments, in order. Inside folders, entries that are
// not .evtx files are passed over silently, folders linked to are not
// followed, and a sub-folder that cannot be listed or an .evtx entry that
// cannot be opened or is not a regular file becomes one problem. Without
// `checkListedRegular`, entries that the listing calls regular files are
// taken as such, unopened and of unknown size: for a caller that opens
// each input in its turn and reports a failure to open it there, in the
// same words (a folder of thousands of small logs would otherwise wait for
// a look at each before the first is read).
std::vector<Input> ExpandInputs(const std::vector<std::string>& arguments, bool checkListedRegular = true);

}  // namespace quarry
