// The XML form of an event, written from its decoded element tree (not from
// the event map, which drops order, repeated names and the difference
// between attributes and elements): the elements and attributes in stored
// order, names as stored (namespace prefixes and xmlns attributes
// included), substitution values in their text forms, entity and character
// references, CDATA sections and processing instructions as stored, and
// embedded Binary XML expanded in place.
//
// As Windows renders events: an element whose content holds an optional
// substitution with a null value is left out, and so is an attribute whose
// value holds one; a list value that is all of an element's content repeats
// the element for each item. An element with nothing to show is written
// <Name/> (with its attributes).
//
// Layouts (WorkerForm): indented by two spaces, an element of text alone on
// one line, after a line "Record N" with the record identifier; or the
// whole document on one line, in which line breaks in text are written as
// character references.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "evtx/binxml/binxml.h"
#include "evtx/binxml/values.h"
#include "evtx/core/settings.h"
#include "evtx/map/json_writer.h"
#include "evtx/render/convert.h"
#include "evtx/render/render_plan.h"

namespace evtx {

// The line that heads each document in the indented layout ("Record N" and
// a line feed); nothing in the one-line layout.
inline void PutXMLHead(json::JsonOut& out, int64_t recordID);

// Appends the head and the document of an event's template instance. An
// event may write only so much, as for its conversion: past its own limit
// or its chunk's share `chunkBudget` (see FragmentSableMap) the document is
// cut short, its open elements closed, and this is reported.
void AppendEventXML(std::string& out, const TemplateInstance& ti, int64_t recordID, int64_t* chunkBudget);

// The document of `ti` (without the head) as the plan's fixed text and
// pieces, in which the values of the listed instances stand, numbered from
// each one's base as the event's walk numbers them (see render_plan.cpp).
// Whether a value is left out, expanded or written depends on its category
// alone, which the plan's shape fixes. False when the document would be
// cut short.
bool PlanXML(const TemplateInstance& ti, const std::vector<PlaceholderInstance>& instances, RenderPlan* plan);

// --- inline definitions ---

inline void PutXMLHead(json::JsonOut& out, int64_t recordID) {
  if (WorkerForm != EventForm::XML) return;
  char* o = out.Room(32);
  std::memcpy(o, "Record ", 7);
  o = WriteSigned(o + 7, recordID);
  *o++ = '\n';
  out.Commit(o);
}

}  // namespace evtx
