// The product's editor, end to end, in a window under a (virtual) X display: the web view loads the
// page from the resource provider, the page says "ready" and gets a full push, requests from the
// page reach the processor, a restored state reaches the page as a full push, a navigation away from
// the page is refused, the window keeps its size rules, and a screenshot shows the page. Test
// program only: it drives the page through the web view's script evaluation, which the product
// never does.
//
// With loud audio played through the processor, a screenshot of the face is compared with a stored
// reference (reduced to a quarter in each direction).
//
// Usage: veyra_editor_e2e <work folder> [<reference folder>]   (DISPLAY set; one PASS/FAIL line per check)
//        veyra_editor_e2e --bench <work folder> [<seconds>] [--state loud|silence|idle] [--scale <x>] [--probe <script>]
//            (frame rates and CPU use; bench/editor-cpu.sh runs it)

#include "AudioFeed.h"
#include "ProcessCpu.h"
#include "ShellEditor.h"
#include "ShellProcessor.h"
#include "ShotCompare.h"
#include "WebViewFolder.h"
#include "XErrorGuard.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <unistd.h>
#include <vector>

extern "C" int juce_gtkWebkitMain (int argc, const char* const* argv);
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
juce::JUCEApplicationBase* noApplication() { return nullptr; }

/** One check: polled until it reports done, or failed at its deadline. */
struct Step
{
    juce::String name;
    int timeoutMs = 5000;
    std::function<void()> start;      ///< runs once
    std::function<bool()> done;       ///< polled; true ends the step
    std::function<juce::String()> verdict; ///< empty text = pass, else the failure
};

/** What the benchmark runs: the audio ("loud", "silence" or "idle"), the window scale, and the
    probe script that counts the page's frames (see bench/frame-probe.js). */
struct BenchOptions
{
    juce::String state = "loud";
    double scale = 1.0;
    juce::String probe;
};

class Drive : private juce::Timer
{
public:
    Drive (const juce::File& workFolder, const juce::File& referenceFolder, double benchSeconds, BenchOptions benchOptions = {})
        : work (workFolder), references (referenceFolder), benchFor (benchSeconds), bench (std::move (benchOptions)) {}

    int run()
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
        processor.reset (dynamic_cast<qx::ShellProcessor*> (createPluginFilter()));
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

        if (processor == nullptr)
            return report ("processor", "createPluginFilter made no ShellProcessor"), 1;

        processor->setRateAndBufferSizeDetails (48000.0, 512);
        processor->prepareToPlay (48000.0, 512);
        processor->setUiText ("e2e page text");
        processor->addListener (&gestures);
        feed = std::make_unique<veyra::test::AudioFeed> (*processor, 48000.0);

        opened = juce::Time::getMillisecondCounterHiRes();
        editor.reset (dynamic_cast<qx::ShellEditor*> (processor->createEditorIfNeeded()));

        if (editor == nullptr)
            return report ("editor", "createEditor made no ShellEditor"), 1;

        editor->setTopLeftPosition (0, 0);
        editor->addToDesktop (0);
        editor->setVisible (true);

        if (benchFor > 0.0)
            buildBenchSteps();
        else
            buildSteps();
        startStep();
        startTimer (50);
        juce::MessageManager::getInstance()->runDispatchLoop();

        stopTimer();
        feed->stop();

        if (benchFor > 0.0)
        {
            editor.reset();
            processor->removeListener (&gestures);
            processor.reset();
            return failed == 0 && passed == (int) steps.size() ? 0 : 1;
        }

        const auto openBeforeClose = gestures.begins - gestures.ends;
        editor.reset();
        report ("closing the editor ends the gesture the page left open",
                openBeforeClose == 1 && gestures.ends == 1 ? juce::String()
                    : "begun " + juce::String (gestures.begins) + ", ended " + juce::String (gestures.ends));
        processor->removeListener (&gestures);
        reopen();
        processor.reset();
        std::printf ("SUMMARY %d passed, %d failed, %d X errors\n", passed, failed, veyra::test::xErrorCount());
        std::fflush (stdout);
        return failed == 0 && passed == (int) steps.size() + 2 ? 0 : 1;
    }

private:
    /** Opens the editor again at remembered scales: each new editor starts from the processor's
        remembered scale (within what fits the display) and has not heard from its page yet. */
    void reopen()
    {
        struct Case { double remembered; double expectedScale; };
        const auto fit = [this] {
            std::unique_ptr<juce::AudioProcessorEditor> probe (processor->createEditorIfNeeded());
            return dynamic_cast<qx::ShellEditor&> (*probe).fitScale();
        }();
        const Case cases[] = {
            { 1.5, std::min (fit, 1.5) },
            { 2.01, std::min (fit, 1.0) },    // outside (0.39, 2.01): not taken
            { 0.395, std::min (fit, 0.395) }, // below the 40 % limit, kept all the same
        };
        juce::String failure;

        for (const auto& c : cases)
        {
            processor->winScale = c.remembered;
            std::unique_ptr<juce::AudioProcessorEditor> again (processor->createEditorIfNeeded());
            auto* shellEditor = dynamic_cast<qx::ShellEditor*> (again.get());
            const auto w = juce::roundToInt (900.0 * c.expectedScale), h = juce::roundToInt (560.0 * c.expectedScale);
            figure ("remembered " + juce::String (c.remembered) + ", fit " + juce::String (fit, 4) + ": opens at "
                    + juce::String (again->getWidth()) + " x " + juce::String (again->getHeight()));

            if (shellEditor == nullptr || again->getWidth() != w || again->getHeight() != h || shellEditor->isPageReady())
                failure << "remembered " << c.remembered << " opened at " << again->getWidth() << " x " << again->getHeight() << "; ";
        }

        report ("an editor opened again starts from the remembered scale", failure);
    }

    void report (const juce::String& name, const juce::String& failure)
    {
        if (failure.isEmpty())
            ++passed;
        else
            ++failed;

        std::printf ("%s %s%s%s\n", failure.isEmpty() ? "PASS" : "FAIL", name.toRawUTF8(),
                     failure.isEmpty() ? "" : ": ", failure.toRawUTF8());
        std::fflush (stdout);
    }

    void figure (const juce::String& text)
    {
        std::printf ("  %s\n", text.toRawUTF8());
        std::fflush (stdout);
    }

    /** Evaluates script in the page; the result (or the error text) lands in results[key]. */
    void evaluate (const juce::String& key, const juce::String& script)
    {
        results.erase (key);
        editor->getBrowser()->evaluateJavascript (script, [this, key] (juce::WebBrowserComponent::EvaluationResult r)
        {
            if (auto* v = r.getResult())
                results[key] = *v;
            else
                results[key] = juce::var ("error: " + (r.getError() != nullptr ? r.getError()->message : juce::String()));
        });
    }

    bool has (const juce::String& key) const { return results.count (key) != 0; }
    juce::var result (const juce::String& key) const { return has (key) ? results.at (key) : juce::var(); }

    float gain() const { return processor->paramTree.getRawParameterValue ("gain")->load(); }

    void buildSteps()
    {
        const auto root = juce::WebBrowserComponent::getResourceProviderRoot();

        steps.push_back ({ "the page says ready", 30000, [] {}, [this] { return editor->isPageReady(); },
            [this] {
                figure ("ready after " + juce::String (juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - opened)) + " ms");
                return juce::String();
            } });

        steps.push_back ({ "the page comes from the resource provider", 5000,
            [this] { evaluate ("where", "JSON.stringify({ href: location.href, hosted: typeof QXHost === 'object' && QXHost.active === true, started: typeof QXHost === 'object' && QXHost.started === true, sr: typeof QXHost === 'object' ? QXHost.sr : -1, scripts: document.scripts.length })"); },
            [this] { return has ("where"); },
            [this, root] {
                const auto info = juce::JSON::parse (result ("where").toString());
                figure ("page: " + result ("where").toString());

                if (! info["href"].toString().startsWith (root))
                    return "page address " + info["href"].toString();
                if (! (bool) info["hosted"] || ! (bool) info["started"])
                    return juce::String ("the page's bridge is not hosted or got no push");
                if ((double) info["sr"] != 48000.0)
                    return "the page's first push carried sr " + info["sr"].toString(); // only a full push has "sr"
                return juce::String();
            } });

        steps.push_back ({ "a ready from the page brings a full push", 5000,
            [this] {
                evaluate ("listen", "(function () { window.__e2eFull = null;"
                                    " window.__JUCE__.backend.addEventListener('qxState', function (d) {"
                                    "   if (window.__e2eFull === null && d && d.ui !== undefined)"
                                    "     window.__e2eFull = JSON.stringify({ keys: Object.keys(d), sr: d.sr, standalone: d.standalone, ui: d.ui, clip: d.clip, p: d.p }); });"
                                    " window.__JUCE__.backend.emitEvent('qx', { t: 'ready' }); return 1; })()");
            },
            [this] {
                if (has ("listen") && ! has ("full"))
                    evaluate ("full", "window.__e2eFull");
                if (has ("full") && result ("full").isVoid())
                    results.erase ("full");
                return has ("full") && result ("full").isString();
            },
            [this] {
                const auto push = juce::JSON::parse (result ("full").toString());
                figure ("full push: " + result ("full").toString());
                juce::StringArray keys;
                for (const auto& k : *push["keys"].getArray())
                    keys.add (k.toString());

                if (keys.joinIntoString (",") != "p,x,peak,rms,clip,bpm,playing,ppq,hasPos,ui,sr,standalone")
                    return "members " + keys.joinIntoString (",");
                if (push["ui"].toString() != "e2e page text" || (double) push["sr"] != 48000.0 || ! (bool) push["standalone"])
                    return juce::String ("ui, sr or standalone wrong");
                if ((double) push["clip"] != 1.0) // no browser windows to measure here: the page counts as fully visible
                    return "clip " + push["clip"].toString();
                if (juce::StringArray { "gain", "ceiling", "bypass" }.joinIntoString (",")
                        != [&] { juce::StringArray p; for (const auto& m : push["p"].getDynamicObject()->getProperties()) p.add (m.name.toString()); return p.joinIntoString (","); }())
                    return juce::String ("parameters not gain, ceiling, bypass");
                return juce::String();
            } });

        steps.push_back ({ "a set from the page changes the parameter", 5000,
            [this] { evaluate ("set", "window.__JUCE__.backend.emitEvent('qx', { t: 'set', id: 'gain', v: 17.25 }), 1"); },
            [this] { return std::abs (gain() - 17.25f) < 1.0e-4f; },
            [this] { figure ("gain " + juce::String (gain())); return juce::String(); } });

        // Quotes, backslashes, a line break, a line separator, accents, an emoji and a closing
        // script tag: the page text reaches the page exactly, through JSON and the script call.
        const auto awkward = juce::String::fromUTF8 ("it's \"quoted\" \\ back\nline \xe2\x80\xa8 \xc3\xbc \xf0\x9f\x8e\x9b </script> '");

        steps.push_back ({ "a restored state brings the page a full push with the restored text", 5000,
            [this] {
                // The answer comes back as ASCII JSON: the web view's channel from its child
                // process breaks on any other character (see PageView::emitEventIfVisible).
                evaluate ("restore-listen", "(function () { window.__e2eRestored = null;"
                                            " window.__JUCE__.backend.addEventListener('qxState', function (d) {"
                                            "   if (window.__e2eRestored === null && d && d.ui !== undefined)"
                                            "     window.__e2eRestored = JSON.stringify({ keys: Object.keys(d), ui: d.ui })"
                                            "       .replace(/[\\u007f-\\uffff]/g, function (c) { return '\\\\u' + ('000' + c.charCodeAt(0).toString(16)).slice(-4); }); });"
                                            " return 1; })()");
            },
            [this, awkward] {
                if (has ("restore-listen") && ! restored)
                {
                    // The blob carries the text; the processor holds another one until the restore.
                    processor->setUiText (awkward);
                    juce::MemoryBlock blob;
                    processor->getStateInformation (blob);
                    processor->setUiText ("text before the restore");
                    processor->setStateInformation (blob.getData(), (int) blob.getSize());
                    restored = true;
                }
                if (restored && ! has ("restored"))
                    evaluate ("restored", "window.__e2eRestored");
                if (has ("restored") && ! result ("restored").isString())
                    results.erase ("restored");
                return has ("restored");
            },
            [this, awkward] {
                const auto push = juce::JSON::parse (result ("restored").toString());
                figure ("push after the restore: " + result ("restored").toString());
                juce::StringArray keys;
                if (auto* list = push["keys"].getArray())
                    for (const auto& k : *list)
                        keys.add (k.toString());

                if (keys.joinIntoString (",") != "p,x,peak,rms,clip,bpm,playing,ppq,hasPos,ui,sr,standalone")
                    return "not a full push: " + keys.joinIntoString (",");
                return push["ui"].toString() == awkward ? juce::String() : juce::String ("the page text arrived changed");
            } });

        steps.push_back ({ "a navigation away from the page is refused", 8000,
            [this] {
                evaluate ("leave", "location.href = 'data:text/html,<body>elsewhere</body>'; 1");
                leaveAt = juce::Time::getMillisecondCounterHiRes();
            },
            [this] {
                if (juce::Time::getMillisecondCounterHiRes() - leaveAt < 1500.0)
                    return false;
                if (! has ("after"))
                    evaluate ("after", "location.href + ' ' + (typeof window.__JUCE__)");
                return has ("after");
            },
            [this, root] {
                figure ("after: " + result ("after").toString());
                const auto after = result ("after").toString();
                return after.startsWith (root) && after.endsWith (" object") ? juce::String() : "the page left: " + after;
            } });

        steps.push_back ({ "the editor opens at the design size", 1000, [] {}, [] { return true; },
            [this] {
                figure ("editor " + juce::String (editor->getWidth()) + " x " + juce::String (editor->getHeight())
                        + ", winScale " + juce::String (processor->winScale.load()) + ", fit " + juce::String (editor->fitScale()));
                if (editor->getWidth() != 900 || editor->getHeight() != 560 || processor->winScale.load() != 1.0)
                    return juce::String ("not 900 x 560 at scale 1");

                // Resizable by the host at the design's aspect, 40 % to 200 %, without a corner resizer.
                auto* limits = editor->getConstrainer();
                if (limits == nullptr)
                    return juce::String ("no constrainer");
                figure ("limits " + juce::String (limits->getMinimumWidth()) + " x " + juce::String (limits->getMinimumHeight())
                        + " to " + juce::String (limits->getMaximumWidth()) + " x " + juce::String (limits->getMaximumHeight())
                        + ", aspect " + juce::String (limits->getFixedAspectRatio(), 6));
                if (limits->getMinimumWidth() != 360 || limits->getMinimumHeight() != 224
                    || limits->getMaximumWidth() != 1800 || limits->getMaximumHeight() != 1120
                    || limits->getFixedAspectRatio() != 900.0 / 560.0)
                    return juce::String ("size limits or aspect ratio wrong");
                if (! editor->isResizable() || editor->resizableCorner != nullptr)
                    return juce::String ("not resizable by the host, or a corner resizer");
                return juce::String();
            } });

        steps.push_back (screenshotStep ("a screenshot shows the page", "editor.png", {}, [this] (const Shot& shotInfo) {
            // The face covers the whole page; its gradients, text and knobs give thousands of colours.
            return shotInfo.colours >= 500 && shotInfo.backgroundShare < 0.9 ? juce::String() : juce::String ("the page shows no content");
        }));

        steps.push_back (screenshotStep ("with the face hidden the page shows its background #050506", "background.png",
            "document.getElementById('app').style.visibility = 'hidden', 1", [this] (const Shot& shotInfo) {
            return shotInfo.backgroundShare >= 0.95 ? juce::String() : juce::String ("the page's background colour is missing");
        }));

        steps.push_back ({ "the face shows again", 3000,
            [this] { evaluate ("show", "document.getElementById('app').style.visibility = '', 1"); },
            [this] { return has ("show"); }, [] { return juce::String(); } });

        steps.push_back (loudShotStep());

        steps.push_back ({ "a zoom from the page resizes the window", 3000,
            [this] { evaluate ("zoom", "window.__JUCE__.backend.emitEvent('qx', { t: 'zoom', v: 1.25 }), 1"); },
            [this] { return editor->getWidth() == 1125; },
            [this] {
                figure ("editor " + juce::String (editor->getWidth()) + " x " + juce::String (editor->getHeight())
                        + ", winScale " + juce::String (processor->winScale.load()));
                return editor->getHeight() == 700 && processor->winScale.load() == 1.25 ? juce::String() : juce::String ("size or scale wrong");
            } });

        steps.push_back ({ "a width of 50 keeps the remembered scale, 51 stores 51 / 900", 1000,
            [this] {
                editor->setSize (50, 31);
                keptScale = processor->winScale.load();
                editor->setSize (51, 32);
            },
            [] { return true; },
            [this] {
                const auto stored = processor->winScale.load();
                editor->setSize (1125, 700);
                figure ("after 50: " + juce::String (keptScale) + ", after 51: " + juce::String (stored, 6));
                return keptScale == 1.25 && stored == 51.0 / 900.0 ? juce::String() : juce::String ("scale not kept or not stored");
            } });

        steps.push_back ({ "the page opens a gesture", 3000,
            [this] { evaluate ("grab", "window.__JUCE__.backend.emitEvent('qx', { t: 'grab', id: 'gain', v: true }), 1"); },
            [this] { return gestures.begins == 1; },
            [] { return juce::String(); } });

        steps.push_back ({ "the web view data folder exists", 1000, [] {}, [] { return true; },
            [this] {
                const auto folder = qx::webViewDataFolder();
                figure ("data folder " + folder.getFullPathName());
                return folder.isDirectory() && folder.isAChildOf (work) ? juce::String() : juce::String ("missing or outside the work folder");
            } });
    }

    /** Loud audio through the processor (a 220 Hz sine at 0.8 of full scale, 6 dB into a −1 dB
        ceiling): after the history has filled, the meters, readouts, clouds and glow show, and the
        face looks like its stored reference within a tolerance. */
    Step loudShotStep()
    {
        // ASCII JSON: the web view's channel from its child process breaks on other characters.
        const auto probe = juce::String ("JSON.stringify({ fonts: document.fonts.status,"
                                         " texts: ['nIn', 'nGr', 'nOut', 'rTp', 'rLu'].map(function (id) { return document.getElementById(id).textContent; }) })"
                                         ".replace(/[\\u007f-\\uffff]/g, function (c) { return '\\\\u' + ('000' + c.charCodeAt(0).toString(16)).slice(-4); })");
        auto step = screenshotStep ("with loud audio the face shows meters, clouds and glow like its reference", "editor-loud.png", {},
            [this] (const Shot& shotInfo) {
                feed->stop();
                const auto seen = juce::JSON::parse (result ("shot-probe").toString());
                figure ("loud: " + result ("shot-probe").toString() + ", " + juce::String (feed->blocks()) + " blocks played");
                juce::StringArray texts;
                if (auto* list = seen["texts"].getArray())
                    for (const auto& t : *list)
                        texts.add (t.toString());
                const auto dash = juce::String::charToString ((juce::juce_wchar) 0x2014);
                if (texts.size() != 5 || texts.contains (dash) || texts[1] == "0.0")
                    return "the readouts show no audio: " + texts.joinIntoString (" ");
                if (seen["fonts"].toString() != "loaded")
                    return juce::String ("the web fonts are not loaded");
                return compareWithReference (shotInfo.face, "editor-loud");
            }, 7000.0, probe);
        const auto start = step.start;
        step.start = [this, start] {
            // Back to the default gain (an earlier step moved it): the storm climbs past the rod.
            auto* gainParameter = processor->paramTree.getParameter ("gain");
            gainParameter->setValueNotifyingHost (gainParameter->convertTo0to1 (6.0f));
            feed->start (0.8f);
            start();
        };
        return step;
    }

    /** Saves the face and its reduction in the work folder (name-face.png, name-small.png) and compares the reduction with the
        stored reference of that name. A missing reference fails, naming the file to store. */
    juce::String compareWithReference (const juce::Image& face, const juce::String& name)
    {
        if (references == juce::File())
            return juce::String ("no reference folder given");
        const auto reduced = veyra::test::reduceImage (face, 4);
        const auto small = work.getChildFile (name + "-small.png");
        for (const auto& [file, image] : { std::pair { work.getChildFile (name + "-face.png"), face }, std::pair { small, reduced } })
        {
            file.deleteFile();
            juce::FileOutputStream out (file);
            juce::PNGImageFormat().writeImageToStream (image, out);
        }
        const auto referenceFile = references.getChildFile (name + ".png");
        const auto reference = juce::ImageFileFormat::loadFrom (referenceFile);
        if (! reference.isValid())
            return "no reference " + referenceFile.getFullPathName() + " (this run's is " + small.getFullPathName() + ")";

        // Blocks of 4 x 4 pixels, by their largest channel difference: a missing knob, meter fill
        // or the rod changes dozens of blocks by more than 16, a missing number ten or more;
        // between runs the blocks differ by 2 at most (the storm's wobble, the mist's drift), or
        // the plate's content sits up to 2 px over (sub-pixel layout), which shifted grids absorb.
        const auto d = veyra::test::compareImages (face, reference, 4, 16, 2);
        figure (name + " against " + referenceFile.getFullPathName() + ": mean difference " + juce::String (d.mean, 2)
                + ", " + juce::String (d.off) + " of " + juce::String (d.pixels) + " blocks off by more than 16");
        if (! d.sameSize)
            return "the face is " + juce::String (face.getWidth()) + " x " + juce::String (face.getHeight()) + ", the reference another size";
        return d.mean <= 1.5 && d.off <= 6 ? juce::String() : juce::String ("the face differs from its reference");
    }

    /** The benchmark: the page says ready; the window is set to the benchmark's scale through the
        page's size menu (or, for a scale the menu does not offer, the page's zoom request); then,
        with the benchmark's audio (loud: a swelling sine; silence: blocks of zeros, so the processor
        plays and reports but the level is 0; idle: no processBlock at all, as a standalone without an
        audio device), after 3 s to settle, the probe script counts the page's animation frames and
        the frames in which it drew, and the CPU use of every process of the run is taken over
        benchFor seconds. */
    void buildBenchSteps()
    {
        steps.push_back ({ "the page says ready", 30000, [] {}, [this] { return editor->isPageReady(); }, [] { return juce::String(); } });

        if (bench.scale != 1.0)
        {
            const auto width = juce::roundToInt (900.0 * bench.scale);
            const auto value = juce::String (bench.scale);
            steps.push_back ({ "the window takes the scale " + value, 5000,
                [this, value] {
                    evaluate ("bench-scale", "(function () { var s = document.getElementById('winSize');"
                                             " var has = s && Array.prototype.some.call(s.options, function (o) { return o.value === '" + value + "'; });"
                                             " if (has) { s.value = '" + value + "'; s.dispatchEvent(new Event('change')); return 'menu'; }"
                                             " window.__JUCE__.backend.emitEvent('qx', { t: 'zoom', v: " + value + " }); return 'zoom request'; })()");
                },
                [this, width] { return has ("bench-scale") && editor->getWidth() == width; },
                [this] {
                    figure ("window " + juce::String (editor->getWidth()) + " x " + juce::String (editor->getHeight()) + " through the "
                            + result ("bench-scale").toString() + ", winScale " + juce::String (processor->winScale.load()));
                    return juce::String();
                } });
        }

        steps.push_back ({ "benchmark", 20000 + (int) (benchFor * 1000.0),
            [this] {
                if (bench.state == "loud")
                    feed->start (0.8f, 0.5);
                else if (bench.state == "silence")
                    feed->start (0.0f);
                settleAt = juce::Time::getMillisecondCounterHiRes();
            },
            [this] {
                const auto now = juce::Time::getMillisecondCounterHiRes();
                if (now - settleAt < 3000.0)
                    return false;
                if (! has ("bench-start") && ! benchStarted)
                {
                    benchStarted = true;
                    evaluate ("bench-start", bench.probe);
                    return false;
                }
                if (! has ("bench-start"))
                    return false;
                if (cpuStart == nullptr)
                {
                    cpuStart = std::make_unique<veyra::test::ProcessCpu>();
                    cpuStart->sample();
                    benchAt = now;
                }
                if (now - benchAt < benchFor * 1000.0)
                    return false;
                if (cpuEnd == nullptr)
                {
                    cpuEnd = std::make_unique<veyra::test::ProcessCpu>();
                    cpuEnd->sample();
                    evaluate ("bench-end", "window.__benchProbe.read()");
                }
                return has ("bench-end");
            },
            [this] { return benchVerdict(); } });
    }

    juce::String benchVerdict()
    {
        feed->stop();
        const auto frames = juce::JSON::parse (result ("bench-end").toString());
        const auto use = cpuEnd->since (*cpuStart);
        const auto self = (int) getpid();
        double web = 0.0, network = 0.0, child = 0.0, host = 0.0, xserver = 0.0, other = 0.0, feedThread = 0.0;

        for (const auto& [pid, e] : use.processes)
        {
            const auto share = 100.0 * e.seconds / use.wall;
            figure ("  process " + juce::String (pid) + " " + e.name + ": " + juce::String (share, 1) + " %");
            if (pid == self)
                host += share;
            else if (e.name == "WebKitWebProces" || e.name == "WebKitWebProcess")
                web += share;
            else if (e.name.startsWith ("WebKitNetwork"))
                network += share;
            else if (e.name.startsWith ("veyra_editor"))
                child += share;
            else if (e.name == "Xvfb")
                xserver += share;
            else
                other += share;
        }
        for (const auto& [tid, e] : use.threads)
        {
            const auto share = 100.0 * e.seconds / use.wall;
            if (share >= 0.5)
                figure ("  host thread " + juce::String (tid) + " " + e.name + ": " + juce::String (share, 1) + " %");
            if (e.name == "veyra-feed")
                feedThread += share;
        }

        // What else ran on the pinned core meanwhile: a figure beside a busy neighbour is not to be trusted.
        auto ours = 0.0;
        for (const auto& [pid, e] : use.processes)
            ours += e.seconds;
        const auto foreign = use.coreBusy >= 0.0 ? juce::jmax (0.0, 100.0 * (use.coreBusy - ours) / use.wall) : -1.0;

        const auto seconds = (double) frames["ms"] / 1000.0;
        const auto perSecond = [&] (const char* key) { return (double) frames[key] / seconds; };
        // The web view's CPU time per animation frame: comparable between runs whose frame rates differ.
        const auto msPerFrame = perSecond ("n") > 0.0 ? 10.0 * (web + network + child) / perSecond ("n") : 0.0;
        std::printf ("BENCH state=%s scale=%g fps=%.1f drawn=%.1f scene=%.1f dom=%.1f webview=%.1f msframe=%.2f web=%.1f network=%.1f child=%.1f"
                     " host=%.1f feed=%.1f xvfb=%.1f other=%.1f foreign=%.1f window=%dx%d canvas=%dx%d blocks=%lld seconds=%.1f\n",
                     bench.state.toRawUTF8(), bench.scale, perSecond ("n"), perSecond ("drawn"), perSecond ("scene"), perSecond ("dom"),
                     web + network + child, msPerFrame, web, network, child, host, feedThread, xserver, other, foreign,
                     editor->getWidth(), editor->getHeight(), (int) frames["w"], (int) frames["h"], feed->blocks(), use.wall);
        std::fflush (stdout);
        return frames["n"].isVoid() ? juce::String ("no frames counted") : juce::String();
    }

    struct Shot
    {
        double backgroundShare = 0.0;  ///< share of the editor's pixels that are exactly #050506
        int colours = 0;               ///< distinct colours in the editor's area
        juce::Image face;              ///< the editor's area
    };

    /** Waits for the page to settle (after script, when given), evaluates probe (when given; its
        result in results["shot-probe"]), takes a screenshot of the whole screen with ImageMagick's
        import and judges the editor's area of it. */
    Step screenshotStep (const juce::String& name, const juce::String& fileName, const juce::String& script,
                         std::function<juce::String (const Shot&)> judge, double settleMs = 1500.0,
                         const juce::String& probe = {})
    {
        return { name, 20000 + (int) settleMs,
            [this, fileName, script] {
                settleAt = juce::Time::getMillisecondCounterHiRes();
                shot = work.getChildFile (fileName);
                shot.deleteFile();
                shooter.reset();
                results.erase ("shot-probe");
                if (script.isNotEmpty())
                    evaluate ("shot-script", script);
            },
            [this, settleMs, probe] {
                if (juce::Time::getMillisecondCounterHiRes() - settleAt < settleMs)
                    return false;
                if (probe.isNotEmpty() && ! has ("shot-probe"))
                {
                    if (! probing)
                        evaluate ("shot-probe", probe);
                    probing = true;
                    return false;
                }
                probing = false;
                if (shooter == nullptr)
                {
                    shooter = std::make_unique<juce::ChildProcess>();
                    shooter->start (juce::StringArray { "import", "-window", "root", shot.getFullPathName() }, 0);
                }
                return ! shooter->isRunning();
            },
            [this, judge] {
                const auto image = juce::ImageFileFormat::loadFrom (shot);

                if (! image.isValid())
                    return "no screenshot at " + shot.getFullPathName();

                const auto measured = measureShot (image);
                return judge (measured);
            } };
    }

    Shot measureShot (const juce::Image& image)
    {
        const auto area = editor->getScreenBounds().getIntersection (image.getBounds());
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
        int background = 0;
        std::map<juce::uint32, int> colours;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto rgb = (juce::uint32) pixels.getPixelColour (x, y).getARGB() & 0xffffffu;
                background += rgb == 0x050506u ? 1 : 0;
                ++colours[rgb];
            }

        Shot result;
        result.face = image.getClippedImage (area).createCopy();
        result.backgroundShare = (double) background / (double) juce::jmax (1, area.getWidth() * area.getHeight());
        result.colours = (int) colours.size();
        figure ("screenshot " + shot.getFullPathName() + ": editor area " + area.toString()
                + ", #050506 " + juce::String (result.backgroundShare * 100.0, 1) + " %, "
                + juce::String (result.colours) + " colours");
        return result;
    }

    void startStep()
    {
        stepStarted = juce::Time::getMillisecondCounterHiRes();
        steps[current].start();
    }

    void timerCallback() override
    {
        auto& step = steps[current];
        const auto finished = step.done();
        const auto late = juce::Time::getMillisecondCounterHiRes() - stepStarted > step.timeoutMs;

        if (! finished && ! late)
            return;

        report (step.name, finished ? step.verdict() : juce::String ("timed out"));

        // Without a page the later checks cannot run.
        if (++current >= steps.size() || (! finished && current == 1))
        {
            stopTimer();
            juce::MessageManager::getInstance()->stopDispatchLoop();
            return;
        }

        startStep();
    }

    struct GestureCount : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begins; }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ends; }
        int begins = 0, ends = 0;
    };

    juce::File work, references, shot;
    double benchFor = 0.0;
    BenchOptions bench;
    std::unique_ptr<veyra::test::AudioFeed> feed;
    std::unique_ptr<veyra::test::ProcessCpu> cpuStart, cpuEnd;
    bool benchStarted = false, probing = false;
    double benchAt = 0.0;
    GestureCount gestures;
    double keptScale = 0.0;
    bool restored = false;
    std::unique_ptr<qx::ShellProcessor> processor;
    std::unique_ptr<qx::ShellEditor> editor;
    std::vector<Step> steps;
    size_t current = 0;
    std::map<juce::String, juce::var> results;
    std::unique_ptr<juce::ChildProcess> shooter;
    double opened = 0.0, stepStarted = 0.0, leaveAt = 0.0, settleAt = 0.0;
    int passed = 0, failed = 0;
};
} // namespace

int main (int argc, char* argv[])
{
    // The web view's child process is this program again (see below).
    if (argc >= 2 && juce::String (argv[1]) == "--juce-gtkwebkitfork-child")
        return juce_gtkWebkitMain (argc, argv);

    const auto usage = [] {
        std::fprintf (stderr, "usage: veyra_editor_e2e <work folder> [<reference folder>]\n"
                              "       veyra_editor_e2e --bench <work folder> [<seconds>] [--state loud|silence|idle] [--scale <x>]"
                              " [--probe <script>]\n");
        return 2;
    };
    const auto bench = argc >= 2 && juce::String (argv[1]) == "--bench";
    if (argc < (bench ? 3 : 2))
        return usage();

    double seconds = bench ? 10.0 : 0.0;
    BenchOptions options;
    options.probe = juce::File (VEYRA_BENCH_PROBE).loadFileAsString();
    for (int i = 3; bench && i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const auto hasValue = i + 1 < argc;
        if (arg == "--state" && hasValue)
            options.state = argv[++i];
        else if (arg == "--scale" && hasValue)
            options.scale = juce::String (argv[++i]).getDoubleValue();
        else if (arg == "--probe" && hasValue)
            options.probe = juce::File (argv[++i]).loadFileAsString();
        else if (i == 3 && ! arg.startsWith ("--"))
            seconds = arg.getDoubleValue();
        else
            return usage();
    }
    if (bench && (! juce::StringArray { "loud", "silence", "idle" }.contains (options.state)
                  || options.scale < 0.4 || options.scale > 2.0 || options.probe.isEmpty()))
    {
        std::fprintf (stderr, "veyra_editor_e2e: unknown state, a scale outside 0.4 to 2, or no probe script\n");
        return 2;
    }

    // Marks this process as a program rather than a plug-in, so that JUCE's web view starts its
    // child by running this executable with the flag above (a plug-in would load itself as a
    // library instead) and installs its X error handlers.
    juce::JUCEApplicationBase::createInstance = &noApplication;

    int result = 1;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        veyra::test::installXErrorGuard();
        const juce::File workFolder (argv[bench ? 2 : 1]);
        const auto references = ! bench && argc >= 3 ? juce::File (argv[2]) : juce::File();
        Drive drive { workFolder, references, juce::jmax (seconds, bench ? 1.0 : 0.0), options };
        result = drive.run();
    }
    return result;
}
