#include "gui/corvanel/startup.h"

#if defined(__SANITIZE_THREAD__)
#define CORVANEL_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CORVANEL_TSAN 1
#endif
#endif

#ifdef CORVANEL_TSAN
#include <dlfcn.h>
#endif

int main(int argc, char** argv)
{
#ifdef CORVANEL_TSAN
    // ThreadSanitizer leaves GLX's vendor library unseen (scripts/tsan.supp) and ends the
    // process when such a library is unloaded, as GLVND does at exit: kept loaded for good.
    dlopen("libGLX_mesa.so.0", RTLD_LAZY | RTLD_NODELETE);
    // Mesa's software driver likewise: Qt unloads it when its last GL context goes.
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
#endif
    return start_corvanel(argc, argv);
}
