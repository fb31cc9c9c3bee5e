// Where the extraction sends its progress: a function with the context of
// whoever runs it, so that two extractions in one process (two discs, two
// runs) each reach their own listener. A host's plain callback, which
// carries no context, fits too; nothing (null) means no reports.
#pragma once

#include <kestrin/kestrin.h>

#include <cstddef>
#include <cstdint>

class ProgressSink {
public:
    using Function = void (*)(void* context, uint32_t code, void* record);

    ProgressSink() = default;
    ProgressSink(std::nullptr_t) {}
    // A callback without context: it is called as it is, value 0.
    ProgressSink(KestrinProgressCallback callback) : plain_(callback) {}
    ProgressSink(Function function, void* context) : function_(function), context_(context) {}

    explicit operator bool() const { return plain_ || function_; }
    // A report: KESTRIN_PROGRESS_PERCENT or KESTRIN_PROGRESS_SHORT with its
    // record, as a host callback would get it.
    void operator()(uint32_t code, void* record, uint32_t value = 0) const {
        if (function_) function_(context_, code, record);
        else if (plain_) plain_(code, record, value);
    }

private:
    KestrinProgressCallback plain_ = nullptr;
    Function function_ = nullptr;
    void* context_ = nullptr;
};
