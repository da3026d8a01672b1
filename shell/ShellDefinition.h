#pragma once

#include "ResourceTable.h"
#include "qx/Engine.h"
#include "qx/ParamSpec.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <vector>

namespace qx
{
/** What a product tells the shell about itself. A plain value record, filled by the product's
    makeShellDefinition and only ever read by the shell (both threads, no lock).

    Usable definitions keep these rules: ids in params are unique (a spec's position in params is
    its index everywhere in the shell: raw values, snapshots, the vectors handed to the engine,
    the page's state); engineFactory is set and returns a non-null engine. Form flags take
    precedence in this order: isMidiEffect, isSynth, then the plain effect. */
struct ShellDefinition
{
    int32_t editorWidth = 900;                  ///< design width of the page in pixels (editor at scale 1)
    int32_t editorHeight = 660;                 ///< design height of the page in pixels
    std::vector<ParamSpec> params;              ///< the host parameters, in host order
    juce::String bypassId { "bypass" };         ///< id of the toggle in params that is the host's bypass
    bool engineHandlesBypass = false;           ///< the engine applies bypass itself; the shell never crossfades
    bool hasSidechain = false;                  ///< effect form gets a stereo "Sidechain" input, off by default
    bool wantsMidi = false;                     ///< the processor accepts MIDI and hands it to the engine
    bool isSynth = false;                       ///< instrument form: output bus only, blocks start silent
    bool isMidiEffect = false;                  ///< MIDI effect form: no audio buses, audio cleared
    ResourceTable resources;                    ///< the page's compiled-in files
    std::function<std::unique_ptr<Engine>()> engineFactory; ///< makes the product's engine (called once per processor)
};

/** The product's description, built afresh on every call. Defined by the product (edition/);
    called twice by each ShellProcessor constructor, on the thread that creates the processor. */
ShellDefinition makeShellDefinition();
} // namespace qx
