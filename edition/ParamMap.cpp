#include "ParamMap.h"

#include "limit/LimiterParams.h"

namespace qx
{
ParamMap& ParamMap::add (int32_t hostIndex, int32_t engineIndex)
{
    ParamMapEntry entry;
    entry.hostIndex = hostIndex;
    entry.engineIndex = engineIndex;
    entry.setter = [engineIndex] (float value, float* engineParams) { engineParams[engineIndex] = value; };
    entries.push_back (std::move (entry));
    return *this;
}

void ParamMap::apply (const float* hostParams, float* engineParams) const
{
    for (size_t i = 0; i < engineDefaults.size(); ++i)
        engineParams[i] = engineDefaults[i];

    for (const auto& entry : entries)
        entry.setter (hostParams[entry.hostIndex], engineParams);
}

bool ParamMap::fits (int hostCount) const
{
    const auto engineCount = static_cast<int64_t> (engineDefaults.size());

    for (const auto& entry : entries)
        if (! entry.setter || entry.hostIndex < 0 || entry.hostIndex >= hostCount
            || entry.engineIndex < 0 || entry.engineIndex >= engineCount)
            return false;

    return true;
}

ParamMap makeTovaParamMap()
{
    ParamMap map;

    for (const auto& spec : limit::makeLimiterParams())
        map.engineDefaults.push_back (spec.defaultValue);

    const auto fix = [&map] (size_t position, float value)
    {
        if (position < map.engineDefaults.size())
            map.engineDefaults[position] = value;
    };
    fix (7, 0.0f); // style: Transparent
    fix (9, 1.0f); // true-peak detection on
    fix (8, 1.0f); // auto release on

    map.add (0, 0)   // gain
       .add (1, 1)   // ceiling
       .add (2, 10); // bypass
    return map;
}
} // namespace qx
