// Added to the sources of test programs that create processors or editors: JUCE's message manager
// for the whole program (processors start timers, parameter trees post to the message thread).
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <memory>

namespace
{
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { juce.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceEnvironment());
} // namespace
