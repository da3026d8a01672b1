#include "EditorTestSupport.h"

namespace veyra::test
{
qx::ShellDefinition makeTestDefinition (qx::ResourceTable resources)
{
    qx::ShellDefinition def;
    def.editorWidth = 900;
    def.editorHeight = 560;

    qx::ParamSpec gain;
    gain.id = "gain";
    gain.name = "GAIN";
    gain.minValue = 0.0f;
    gain.maxValue = 24.0f;
    gain.defaultValue = 6.0f;
    gain.unit = "dB";
    def.params.push_back (gain);

    def.params.push_back (qx::makeBoolSpec ("bypass", "Bypass", false));

    qx::ParamSpec style;
    style.id = "style";
    style.name = "Style";
    style.kind = qx::ParamKind::choice;
    style.minValue = 0.0f;
    style.maxValue = 4.0f;
    style.defaultValue = 2.0f;
    style.choices = { "A", "B", "C", "D", "E" };
    def.params.push_back (style);

    qx::ParamSpec wide;
    wide.id = longId;
    wide.name = "WIDE";
    wide.minValue = -1.0f;
    wide.maxValue = 1.0f;
    def.params.push_back (wide);

    def.engineHandlesBypass = true;
    def.resources = resources;
    def.engineFactory = [] { return std::make_unique<SpyEngine>(); };
    return def;
}

juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;

    if (auto* o = object.getDynamicObject())
        for (const auto& property : o->getProperties())
            keys.add (property.name.toString());

    return keys;
}
} // namespace veyra::test
