#include "XErrorGuard.h"

#include <X11/Xlib.h>

#include <atomic>

namespace veyra::test
{
namespace
{
    std::atomic<int> errors { 0 };

    int countError (Display*, XErrorEvent*)
    {
        ++errors;
        return 0;
    }
} // namespace

void installXErrorGuard()
{
    XSetErrorHandler (countError);
}

int xErrorCount()
{
    return errors.load();
}
} // namespace veyra::test
