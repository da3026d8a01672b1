// The product's editor, end to end, in a window under a (virtual) X display: the web view loads the
// page from the resource provider, the page says "ready" and gets a full push, requests from the
// page reach the processor, a restored state reaches the page as a full push, a navigation away from
// the page is refused, the window keeps its size rules, and a screenshot shows the page. Test
// program only: it drives the page through the web view's script evaluation, which the product
// never does.
//
// Usage: veyra_editor_e2e <work folder>   (DISPLAY set; prints one PASS/FAIL line per check)

#include "ShellEditor.h"
#include "ShellProcessor.h"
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

class Drive : private juce::Timer
{
public:
    explicit Drive (const juce::File& workFolder) : work (workFolder) {}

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

        opened = juce::Time::getMillisecondCounterHiRes();
        editor.reset (dynamic_cast<qx::ShellEditor*> (processor->createEditorIfNeeded()));

        if (editor == nullptr)
            return report ("editor", "createEditor made no ShellEditor"), 1;

        editor->setTopLeftPosition (0, 0);
        editor->addToDesktop (0);
        editor->setVisible (true);

        buildSteps();
        startStep();
        startTimer (50);
        juce::MessageManager::getInstance()->runDispatchLoop();

        stopTimer();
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

    struct Shot
    {
        double backgroundShare = 0.0;  ///< share of the editor's pixels that are exactly #050506
        int colours = 0;               ///< distinct colours in the editor's area
    };

    /** Waits for the page to settle (after script, when given), takes a screenshot of the whole
        screen with ImageMagick's import and judges the editor's area of it. */
    Step screenshotStep (const juce::String& name, const juce::String& fileName, const juce::String& script,
                         std::function<juce::String (const Shot&)> judge)
    {
        return { name, 20000,
            [this, fileName, script] {
                settleAt = juce::Time::getMillisecondCounterHiRes();
                shot = work.getChildFile (fileName);
                shot.deleteFile();
                shooter.reset();
                if (script.isNotEmpty())
                    evaluate ("shot-script", script);
            },
            [this] {
                if (juce::Time::getMillisecondCounterHiRes() - settleAt < 1500.0)
                    return false;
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

    juce::File work, shot;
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

    if (argc < 2)
    {
        std::fprintf (stderr, "usage: veyra_editor_e2e <work folder>\n");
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
        Drive drive { juce::File (argv[1]) };
        result = drive.run();
    }
    return result;
}
