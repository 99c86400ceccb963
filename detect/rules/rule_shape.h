// A rule file's documents as loading made them (the rules' names, levels,
// conditions and alternatives, the texts they need, what was left out and
// why, the warnings), kept by the rule cache in a flat form. A load under
// the same log source mapping builds its rules from it without parsing,
// collecting or compiling anything: each rule keeps its detection's bytes
// and compiles its matchers on its first match, which most never have.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "detect/logsource/logsource_map.h"
#include "detect/rules/compiled_rule.h"
#include "detect/rules/detection.h"
#include "detect/rules/rule_document.h"
#include "detect/rules/rule_set.h"

namespace detect {

// Appends the shape of a file whose warnings were `warnings` (the first
// `fileWarnings` of them the file's own, the rest its bad documents', in
// order) and whose documents came out as `outcomes` (each rule's made with
// KnownOfDocument::keepShape). False, with nothing appended, when a
// document is a correlation: such files are loaded in full every time.
bool EncodeFileShape(const std::vector<std::string>& warnings, size_t fileWarnings,
                     const std::vector<DocumentOutcome>& outcomes, std::string* out);

// The warnings and outcomes the file at `path` gives under `options`' level,
// from the shape of its cache entry. The rules keep views of the entry's
// shape and rest and a pointer to `path`, all of which must outlive them. False, with nothing out, when the shape
// cannot tell (a rule that was below the level asked for when it was made
// is asked for now) or is damaged.
bool ShapeOutcomes(const CacheEntry& entry, const std::string* path, const LoadOptions& options,
                   std::vector<std::string>* warnings, std::vector<DocumentOutcome>* outcomes);

// The pieces of a rule's shape that wait until they are needed (see
// DeferredShape); false when they are damaged.
bool DecodeShapeHead(std::string_view bytes, RuleInfo* info);
bool DecodeShapeCondition(std::string_view bytes, Condition* out);
// The targets hold only their field renames (all that compiling reads).
bool DecodeShapeRenames(std::string_view bytes, std::vector<LogSourceTarget>* targets);
// The rule's detection, from its file's documents.
errors::Error ShapeDetection(const DeferredShape& shape, DetectionItems* out);

}  // namespace detect
