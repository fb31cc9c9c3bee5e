// Work besides the disc's rip that a run's stop, pause and restart reach:
// the conversions a batch runs side by side. The requests may come from any
// thread.
#pragma once

namespace workflow {

class ControlTarget {
public:
    virtual void Stop() = 0;
    virtual void Pause() = 0;
    virtual void Restart() = 0;

protected:
    ~ControlTarget() = default;
};

}  // namespace workflow
