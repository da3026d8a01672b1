#pragma once

#include "qx/Engine.h"

#include <memory>

namespace qx
{
/** A new edition engine over a new limiter: the product's engine factory (called once per processor,
    from its constructor, on the message thread). */
std::unique_ptr<Engine> makeTovaEngine();
} // namespace qx
