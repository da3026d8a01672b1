#pragma once

namespace qx
{
/** Standalone program only: SIGTERM and SIGINT ask the application to quit the way closing its
    window does (state saved, editor and web view torn down, helper processes ended), instead of
    killing the process and leaving the web view's helpers behind. Installs the handlers once;
    message thread. */
void quitOnTerminationSignals();
} // namespace qx
