#include "TovaEngineFactory.h"

#include "ProductDefinition.h"
#include "TovaEngine.h"
#include "limit/LimiterEngine.h"

namespace qx
{
std::unique_ptr<Engine> makeTovaEngine()
{
    const auto map = makeTovaParamMap();
    auto limiter = std::make_unique<limit::Engine>();
    return std::make_unique<TovaEngine> (map, std::move (limiter), product::hostParamCount);
}
} // namespace qx
