/*
 * Holds the process-wide settings with their defaults: dump profile, diagnostics off, no event
 * selection, JSON as the text form.
 */
#include "evtx/core/settings.h"

namespace evtx {

namespace {
Profile gProfile = Profile::Dump;
}  // namespace

bool ModeCarving = false;
bool Debug = false;
bool RenderInWorkers = false;
const EventSelection* Selection = nullptr;
EventForm WorkerForm = EventForm::JSON;

void SetProfile(Profile p) { gProfile = p; }
Profile CurrentProfile() { return gProfile; }

}  // namespace evtx
