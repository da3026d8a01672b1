#include "ShellProcessor.h"

// The factory both JUCE wrappers (VST3 and standalone) create the processor through.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new qx::ShellProcessor();
}
