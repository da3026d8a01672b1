#pragma once

#include "ShellDefinition.h"

namespace qx::product
{
// The product's constants. The JUCE wrappers carry the same values from edition/CMakeLists.txt.
constexpr const char* name = "Veyra Limit Tova";
constexpr const char* version = "0.2.0";
constexpr const char* maker = "Orlent";
constexpr const char* manufacturerCode = "QXzr";
constexpr const char* pluginCode = "Wqzt";
constexpr const char* vst3Category = "Fx|Dynamics";
constexpr const char* settingsSuffix = ".settings";

/** Number of host parameters (gain, ceiling, bypass). */
constexpr int hostParamCount = 3;
} // namespace qx::product

// qx::makeShellDefinition (declared in ShellDefinition.h) is defined by this product: 900 x 560,
// the limiter's gain, ceiling and bypass specifications as host parameters, the engine handling
// bypass, the page's resource table and makeTovaEngine as engine factory.
