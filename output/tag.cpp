#include "output/output.h"

namespace output {

void AttachTag(evtx::SableMap& event, const std::string& tag) {
  evtx::SableMap tags(1);
  tags.Set("tags", evtx::SableElement(tag));
  event.Add(std::move(tags));
}

}  // namespace output
