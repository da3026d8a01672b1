#include "StandaloneQuit.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <csignal>

namespace qx
{
namespace
{
std::atomic<bool> quitRequested { false };
static_assert (std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void onTerminationSignal (int)
{
    quitRequested.store (true);
}

/** Polls the flag on the message thread (a signal handler may do nothing more than set it). */
class QuitWatcher final : private juce::Timer,
                          public juce::DeletedAtShutdown
{
public:
    QuitWatcher() { startTimer (100); }
    ~QuitWatcher() override { stopTimer(); }

private:
    void timerCallback() override
    {
        if (! quitRequested.exchange (false))
            return;

        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
    }
};
} // namespace

void quitOnTerminationSignals()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;

    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction (SIGTERM, &action, nullptr);
    sigaction (SIGINT, &action, nullptr);

    new QuitWatcher(); // deleted with JUCE's other shutdown objects
}
} // namespace qx
