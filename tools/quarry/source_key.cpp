#include "tools/quarry/source_key.h"

#include "evtx/map/sable.h"

namespace quarry {

void AppendWithSource(std::string& out, std::string_view json, std::string_view path) {
  out += "{\"";
  out += kSourceKey;
  out += "\":";
  evtx::AppendJSONString(out, path);
  // The rest of the object, after its opening brace.
  if (json.size() > 2) out.push_back(',');
  out.append(json.size() > 2 ? json.substr(1) : std::string_view("}"));
}

}  // namespace quarry
