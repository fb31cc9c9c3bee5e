// The disc handles that are live: handed out by an open and not yet closed.
// Every export looks its handle up here first, so that a closed, zeroed or
// made-up handle is refused like a null one instead of being followed.
#pragma once

#include <kestrin/kestrin.h>

// Records a new handle; returns it.
KESTRIN_DISC RegisterHandle(KESTRIN_DISC disc);
// Takes a handle out of the table: true only for a live one, and only once.
bool ReleaseHandle(KESTRIN_DISC disc);
// Whether disc is live; null never is.
bool LiveHandle(KESTRIN_DISC disc);
