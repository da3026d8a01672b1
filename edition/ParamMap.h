#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace qx
{
/** One mapping of a parameter map: passes host position hostIndex to the engine through setter,
    which stores the value at engine position engineIndex (the index the entry was made with, kept
    so that the map's positions can be checked once against the vectors it will be applied to). */
struct ParamMapEntry
{
    int32_t hostIndex = 0;
    std::function<void (float value, float* engineParams)> setter;
    int32_t engineIndex = 0;
};

/** Turns a host parameter vector into an engine parameter vector: every engine position starts from
    its fixed default, then each entry copies one host value into one engine position (later entries
    win). A value type, never changed once built; apply only reads it (any thread). */
struct ParamMap
{
    std::vector<float> engineDefaults;   ///< one value per engine position; its length is the engine vector's
    std::vector<ParamMapEntry> entries;  ///< applied in this order

    /** Appends an entry passing host position hostIndex to engine position engineIndex. */
    ParamMap& add (int32_t hostIndex, int32_t engineIndex);

    /** Fills engineParams (at least engineDefaults.size() floats) from hostParams. Allocates nothing. */
    void apply (const float* hostParams, float* engineParams) const;

    /** True when every entry has a setter, reads below hostCount and writes below the engine
        vector's length. */
    bool fits (int hostCount) const;
};

/** This edition's map: the limiter's eleven defaults with style Transparent, true peak and auto
    release held on; host 0 (gain) to engine 0, host 1 (ceiling) to engine 1, host 2 (bypass) to
    engine 10. */
ParamMap makeTovaParamMap();
} // namespace qx
