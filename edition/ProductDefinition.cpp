#include "ProductDefinition.h"

#include "TovaEngineFactory.h"
#include "PageResources.h"
#include "limit/LimiterParams.h"

namespace qx
{
ShellDefinition makeShellDefinition()
{
    ShellDefinition def;
    def.editorHeight = 560;

    {
        const auto limiter = limit::makeLimiterParams();
        def.params = { limiter[0], limiter[1], limiter[10] };
    }

    def.engineHandlesBypass = true;
    def.hasSidechain = false;

    def.resources.names = page::resourceIds;
    def.resources.count = page::resourceCount;
    def.resources.getResource = &page::namedResource;
    def.resources.getResourceFilename = &page::namedResourceFilename;

    def.engineFactory = [] { return makeTovaEngine(); };
    return def;
}
} // namespace qx
