#include "ShellProcessor.h"
#include "StandaloneQuit.h"

// The factory both JUCE wrappers (VST3 and standalone) create the processor through.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    if (juce::PluginHostType::getPluginLoadedAs() == juce::AudioProcessor::wrapperType_Standalone)
        qx::quitOnTerminationSignals();

    return new qx::ShellProcessor();
}
