#pragma once

namespace veyra::test
{
/** Installs an X error handler that counts errors instead of ending the process (a console
    program under Xvfb otherwise dies on the first protocol error). */
void installXErrorGuard();

/** X protocol errors seen since installXErrorGuard. */
int xErrorCount();
} // namespace veyra::test
