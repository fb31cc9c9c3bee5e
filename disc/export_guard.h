// The one guard every export runs its work behind: no C++ exception, running
// out of memory included, crosses the C boundary. An exception ends the call
// with the export's own failure result instead.
#pragma once

template <class Result, class Body>
Result ExportGuard(Result onException, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return onException;
    }
}
