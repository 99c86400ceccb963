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

void AddSource(evtx::SableMap& event, std::string_view path) {
  const evtx::RenderedForm* form = event.rendered();
  if (form == nullptr || event.entries().size() > 1) {
    // A map that is rendered from its entries takes the key as one more.
    if (form != nullptr) event.SetRendered(nullptr);
    event.Set(std::string(kSourceKey), evtx::SableElement(std::string(path)));
    return;
  }
  // A map the workers rendered may hold only some of its values: the key
  // goes into its text instead.
  std::string text;
  AppendWithSource(text, form->text(), path);
  event.SetRendered(evtx::TextForm(std::move(text)));
}

}  // namespace quarry
