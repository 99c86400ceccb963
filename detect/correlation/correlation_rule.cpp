#include "detect/correlation/correlation_rule.h"

namespace detect {

errors::Error ParseCorrelationDocument(const YAML::Node&, std::string_view, std::unique_ptr<CorrelationRule>*) {
  return errors::Error::New("correlation rules are not supported yet");
}

}  // namespace detect
