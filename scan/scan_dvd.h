// The scan of an open disc: what libdvdread reads of the video manager and
// the title sets, made into the session's title records (scan/title_scan.h).
#pragma once

class CDVDRead;

// Reads the navigation data of an open disc session once and fills every
// title's records and verdicts, then releases the session's reader. A
// session scanned before keeps its records.
void ScanDisc(CDVDRead& session);
