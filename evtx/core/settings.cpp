/*
 * Holds the process-wide settings as plain unsynchronized globals, constant-initialized and so
 * readable even during static initialization.
 */
#include "evtx/core/settings.h"

namespace evtx {

Profile gProfile = Profile::Dump;
bool ModeCarving = false;
bool Debug = false;
bool RenderInWorkers = false;
const EventSelection* Selection = nullptr;
EventForm WorkerForm = EventForm::JSON;

void SetProfile(Profile p) { gProfile = p; }

}  // namespace evtx
