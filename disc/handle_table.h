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

// Keeps a session that no open made (a tool's or a test's own) live for
// its scope.
class LiveHandleScope {
public:
    explicit LiveHandleScope(KESTRIN_DISC disc) : disc_(RegisterHandle(disc)) {}
    ~LiveHandleScope() { ReleaseHandle(disc_); }
    LiveHandleScope(const LiveHandleScope&) = delete;
    LiveHandleScope& operator=(const LiveHandleScope&) = delete;

private:
    KESTRIN_DISC disc_;
};
