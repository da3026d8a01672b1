#include "PageBridge.h"

#include "EditorGeometry.h"
#include "ResourcePath.h"
#include "ShellProcessor.h"

#include <cmath>
#include <vector>

namespace qx
{
PageBridge::PageBridge (ShellProcessor& processor, Window& windowToUse)
    : shell (processor), window (windowToUse)
{
}

PageBridge::~PageBridge()
{
    endOpenGestures();
}

void PageBridge::endOpenGestures()
{
    for (const auto& id : grabbedIds)
        if (auto* param = shell.paramTree.getParameter (id))
            param->endChangeGesture();

    grabbedIds.clear();
}

//==================================================================================================
void PageBridge::onPageEvent (juce::var request)
{
    auto* object = request.getDynamicObject();

    if (object == nullptr)
        return;

    const auto type = object->getProperty ("t").toString();
    const auto v = object->getProperty ("v");
    const auto id = object->getProperty ("id").toString().substring (0, maxIdLength);

    if (type == "ready")
    {
        pageReady = true;
        pushState (true);
    }
    else if (type == "set")
    {
        if (v.isDouble() || v.isInt() || v.isInt64() || v.isBool())
            setParameter (id, v);
    }
    else if (type == "grab")
    {
        if (v.isBool())
            grabParameter (id, (bool) v);
    }
    else if (type == "ui")
    {
        if (v.isString())
            shell.setUiText (v.toString());
    }
    else if (type == "msg")
    {
        shell.engine->handleMessage (v);
    }
    else if (type == "zoom")
    {
        if (v.isDouble() || v.isInt())
            zoom ((double) v);
    }
}

void PageBridge::setParameter (const juce::String& id, const juce::var& v)
{
    const auto index = shell.indexOfParam (id);
    const auto value = v.isBool() ? ((bool) v ? 1.0 : 0.0) : (double) v;

    if (index < 0 || ! std::isfinite (value))
        return;

    auto* param = shell.paramTree.getParameter (id);

    if (param == nullptr)
        return;

    // Clamped in double before the narrowing, so a value beyond float's range cannot overflow it.
    const auto& spec = shell.definition.params[(size_t) index];
    auto clamped = value;

    if (clamped < (double) spec.minValue)
        clamped = (double) spec.minValue;
    else if (clamped > (double) spec.maxValue)
        clamped = (double) spec.maxValue;

    param->setValueNotifyingHost (param->convertTo0to1 ((float) clamped));
}

void PageBridge::grabParameter (const juce::String& id, bool on)
{
    auto* param = shell.paramTree.getParameter (id);

    if (param == nullptr)
        return;

    const auto open = grabbedIds.contains (id);

    if (on && ! open)
    {
        grabbedIds.add (id);
        param->beginChangeGesture();
    }
    else if (! on && open)
    {
        grabbedIds.removeString (id);
        param->endChangeGesture();
    }
}

void PageBridge::zoom (double requested)
{
    const auto scale = editorGeometry::zoomScale (requested, window.fitScale());

    if (! scale.has_value())
        return;

    const auto size = editorGeometry::sizeForScale (shell.definition.editorWidth, shell.definition.editorHeight, *scale);
    window.setWindowSize (size.x, size.y);
}

//==================================================================================================
void PageBridge::pushState (bool full)
{
    if (! window.hasBrowser() || ! pageReady)
        return;

    const auto& params = shell.definition.params;
    std::vector<float> values (params.size());
    shell.snapshotParams (values.data());

    juce::DynamicObject::Ptr p = new juce::DynamicObject();

    for (size_t i = 0; i < params.size(); ++i)
    {
        const auto& spec = params[i];

        if (spec.kind == ParamKind::toggle)
            p->setProperty (spec.id, values[i] > 0.5f);
        else if (spec.kind == ParamKind::choice)
            p->setProperty (spec.id, juce::roundToInt (values[i]));
        else
            p->setProperty (spec.id, (double) values[i]);
    }

    juce::DynamicObject::Ptr x = new juce::DynamicObject();
    shell.engine->report (*x);

    juce::DynamicObject::Ptr state = new juce::DynamicObject();
    state->setProperty ("p", juce::var (p.get()));
    state->setProperty ("x", juce::var (x.get()));
    const auto transport = shell.getTransport();
    state->setProperty ("peak", (double) shell.takeOutputPeak());
    state->setProperty ("rms", (double) shell.getOutputRms());
    state->setProperty ("clip", window.visibleFraction());
    state->setProperty ("bpm", (double) transport.bpm);
    state->setProperty ("playing", transport.playing);
    state->setProperty ("ppq", transport.ppq);
    state->setProperty ("hasPos", transport.hasPos);

    if (full)
    {
        state->setProperty ("ui", shell.getUiText());
        state->setProperty ("sr", shell.getSampleRate());
        state->setProperty ("standalone", shell.wrapperType == juce::AudioProcessor::wrapperType_Standalone);
    }

    window.emitState (juce::var (state.get()));
}

//==================================================================================================
juce::String PageBridge::mimeTypeFor (const juce::String& name)
{
    static constexpr std::pair<const char*, const char*> types[] = {
        { ".html", "text/html" },
        { ".css", "text/css" },
        { ".js", "text/javascript" },
        { ".woff2", "font/woff2" },
        { ".png", "image/png" },
        { ".svg", "image/svg+xml" },
        { ".jpg", "image/jpeg" },
        { ".json", "application/json" },
    };

    for (const auto& [suffix, type] : types)
        if (name.endsWithIgnoreCase (suffix))
            return type;

    return "application/octet-stream";
}

std::optional<juce::WebBrowserComponent::Resource> PageBridge::serveResource (const ResourceTable& table,
                                                                              const juce::String& path)
{
    const auto file = resourcePath::find (table, path);

    if (! file.has_value())
        return std::nullopt;

    juce::WebBrowserComponent::Resource resource;
    resource.mimeType = mimeTypeFor (file->name);

    if (file->data != nullptr && file->size > 0)
    {
        const auto* bytes = reinterpret_cast<const std::byte*> (file->data);
        resource.data.assign (bytes, bytes + file->size);
    }

    return resource;
}
} // namespace qx
