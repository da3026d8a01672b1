#include "ProcessCpu.h"

#include <sched.h>
#include <unistd.h>

namespace veyra::test
{
namespace
{
    /** utime + stime of a /proc/<pid>/stat or task stat line, in seconds; negative when unreadable. */
    double cpuSeconds (const juce::File& stat)
    {
        const auto line = stat.loadFileAsString();
        const auto close = line.lastIndexOfChar (')');   // the command name may hold spaces
        if (close < 0)
            return -1.0;
        const auto fields = juce::StringArray::fromTokens (line.substring (close + 2), " ", "");
        // Fields after the name: state is 0, utime 11, stime 12 (fields 14 and 15 of the whole line).
        if (fields.size() < 13)
            return -1.0;
        return (double) (fields[11].getLargeIntValue() + fields[12].getLargeIntValue()) / (double) sysconf (_SC_CLK_TCK);
    }

    bool carriesMark (const juce::File& environ, const juce::String& mark)
    {
        // /proc files report no size: read to the end.
        juce::MemoryBlock data;
        juce::FileInputStream in (environ);
        if (! in.openedOk())
            return false;
        in.readIntoMemoryBlock (data);
        const auto* p = static_cast<const char*> (data.getData());
        const auto size = data.getSize();
        for (size_t start = 0; start < size;)
        {
            size_t end = start;
            while (end < size && p[end] != 0)
                ++end;
            if (juce::String::fromUTF8 (p + start, (int) (end - start)) == mark)
                return true;
            start = end + 1;
        }
        return false;
    }

    /** Busy seconds (all but idle and I/O wait) of the one core this process is pinned to, from
        /proc/stat; negative when it may run on more than one. */
    double pinnedCoreBusy()
    {
        cpu_set_t set;
        CPU_ZERO (&set);
        if (sched_getaffinity (0, sizeof (set), &set) != 0 || CPU_COUNT (&set) != 1)
            return -1.0;
        int core = 0;
        while (! CPU_ISSET (core, &set))
            ++core;
        const auto name = "cpu" + juce::String (core);
        juce::StringArray lines;
        lines.addLines (juce::File ("/proc/stat").loadFileAsString());
        for (const auto& line : lines)
        {
            const auto fields = juce::StringArray::fromTokens (line, " ", "");
            if (fields.size() < 9 || fields[0] != name)
                continue;
            // user nice system idle iowait irq softirq steal
            long long busy = 0;
            for (const int i : { 1, 2, 3, 6, 7, 8 })
                busy += fields[i].getLargeIntValue();
            return (double) busy / (double) sysconf (_SC_CLK_TCK);
        }
        return -1.0;
    }
} // namespace

void ProcessCpu::sample()
{
    wall = juce::Time::getMillisecondCounterHiRes() / 1000.0;
    coreBusy = pinnedCoreBusy();
    processes.clear();
    threads.clear();
    const auto self = (int) getpid();
    const auto run = juce::SystemStats::getEnvironmentVariable ("VEYRA_E2E_RUN", {});
    const auto mark = "VEYRA_E2E_RUN=" + run;

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto dir = entry.getFile();
        const auto pid = dir.getFileName().getIntValue();
        if (pid <= 0 || dir.getFileName() != juce::String (pid))
            continue;
        if (pid != self && (run.isEmpty() || ! carriesMark (dir.getChildFile ("environ"), mark)))
            continue;
        const auto seconds = cpuSeconds (dir.getChildFile ("stat"));
        if (seconds >= 0.0)
            processes[pid] = { dir.getChildFile ("comm").loadFileAsString().trim(), seconds };
    }

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
    {
        const auto dir = entry.getFile();
        const auto seconds = cpuSeconds (dir.getChildFile ("stat"));
        if (seconds >= 0.0)
            threads[dir.getFileName().getIntValue()] = { dir.getChildFile ("comm").loadFileAsString().trim(), seconds };
    }
}

ProcessCpu::Use ProcessCpu::since (const ProcessCpu& earlier) const
{
    Use use;
    use.wall = wall - earlier.wall;
    use.coreBusy = coreBusy >= 0.0 && earlier.coreBusy >= 0.0 ? coreBusy - earlier.coreBusy : -1.0;
    const auto difference = [] (const std::map<int, Entry>& now, const std::map<int, Entry>& before, std::map<int, Entry>& out)
    {
        for (const auto& [id, e] : now)
        {
            const auto it = before.find (id);
            out[id] = { e.name, e.seconds - (it != before.end() ? it->second.seconds : 0.0) };
        }
    };
    difference (processes, earlier.processes, use.processes);
    difference (threads, earlier.threads, use.threads);
    return use;
}
} // namespace veyra::test
