// kestrin gui: a page served by the kestrin process itself, for people who
// pick titles, streams and chapter names by eye. What this folder offers:
//
// - PageServer (server.h): the HTTP server on the loopback address with its
//   rules for a local server (a token exchanged for a cookie, the Host and
//   Origin checks, no CORS, a cap on event streams and bodies), the page's
//   assets embedded at build time (assets.h), the folder browser and its
//   allow-list of paths (folders.h), the shelf of opened discs (disc_view.h)
//   and the event stream (events.h);
// - JobDesk (jobs.h): what the server asks of whatever runs rips for the
//   page; WorkflowJobs (job_desk.h) is the one on the rip workflow: plans,
//   a queue per disc, runs with their own controls, "job" events, verify;
//   UnavailableJobs answers that none can run;
// - the command: AddGuiCommand registers `kestrin gui` on the command's
//   parser and runs it when chosen (command.h).
#pragma once

#include "gui/command.h"
#include "gui/job_desk.h"
#include "gui/jobs.h"
#include "gui/server.h"
