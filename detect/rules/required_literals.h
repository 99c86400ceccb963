// What a rule's match needs to find in an event's JSON text: texts of which
// at least one stands (ASCII case aside) in the JSON form of every event the
// rule matches. With them the programs pass over, in one scan of an event's
// text, the rules it cannot match, without making its map: most events of a
// channel are tried only against rules of the whole channel, whose values
// they seldom hold.
#pragma once

#include <string>
#include <vector>

#include "detect/rules/condition.h"
#include "detect/rules/detection.h"

namespace detect {

// False when the rule has no such texts (a negated selection, a regular
// expression, a number compared, an encoded value, ...): it must be tried on
// every event of its log source. The texts are as the JSON form writes them
// (escaped), in lower case.
bool RequiredLiterals(const Condition& condition, const DetectionItems& detection, std::vector<std::string>* out);

}  // namespace detect
