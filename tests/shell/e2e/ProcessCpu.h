#pragma once

#include <juce_core/juce_core.h>

#include <map>

namespace veyra::test
{
/** CPU time of a test run's processes, read from /proc: this process, each of its threads, and
    every process whose environment carries the run's mark (VEYRA_E2E_RUN, which the web view's
    child, WebKit's helpers and the X server inherit from the run script). Linux only. */
class ProcessCpu
{
public:
    struct Entry
    {
        juce::String name;     ///< the command name (/proc/<pid>/comm)
        double seconds = 0.0;  ///< user + system time
    };

    /** Takes a sample now. */
    void sample();

    /** Seconds of wall time and of CPU time per process and per thread of this process since
        the earlier sample; when this process is pinned to one core, the seconds that core was busy
        (any program's, as /proc/stat counts them), else negative. */
    struct Use
    {
        double wall = 0.0;
        double coreBusy = -1.0;
        std::map<int, Entry> processes, threads;
    };
    Use since (const ProcessCpu& earlier) const;

private:
    double wall = 0.0;
    double coreBusy = -1.0;
    std::map<int, Entry> processes, threads;
};
} // namespace veyra::test
