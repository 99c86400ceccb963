#include "detect/rules/rule_files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace detect {

namespace fs = std::filesystem;

namespace {

bool IsRuleFileName(const fs::path& p) {
  std::string ext = p.extension().string();
  return ext == ".yml" || ext == ".yaml";
}

void ListFolder(const std::string& folder, std::vector<std::string>* files, std::vector<std::string>* problems) {
  std::vector<std::string> found;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) {
    problems->push_back(folder + ": cannot be read: " + ec.message());
    return;
  }
  for (fs::recursive_directory_iterator end; it != end;) {
    const fs::directory_entry& entry = *it;
    std::error_code typeErr;
    if (entry.is_regular_file(typeErr) && IsRuleFileName(entry.path())) found.push_back(entry.path().string());
    it.increment(ec);
    if (ec) {
      problems->push_back(folder + ": cannot be read further: " + ec.message());
      break;
    }
  }
  std::sort(found.begin(), found.end());
  files->insert(files->end(), found.begin(), found.end());
}

}  // namespace

errors::Error ListRuleFiles(const std::vector<std::string>& paths, std::vector<std::string>* files,
                            std::vector<std::string>* problems) {
  for (const std::string& path : paths) {
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    if (ec || !fs::exists(st)) return errors::Error::New("rules path " + path + " does not exist");
    if (fs::is_directory(st)) {
      ListFolder(path, files, problems);
    } else {
      files->push_back(path);
    }
  }
  return {};
}

}  // namespace detect
