#pragma once
// Under ThreadSanitizer, GLX's vendor library and Mesa's software driver stay loaded for
// the process's life: scripts/tsan.supp leaves them unseen through called_from_lib, and
// ThreadSanitizer ends the process when such a library is unloaded (GLVND does it at
// exit, Qt when its last GL context goes). First thing in every main that may draw with
// GL: the test mains, and the helper programs the tests start. Elsewhere, nothing.

#if defined(__SANITIZE_THREAD__)
#define CORVANEL_GLDRIVER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CORVANEL_GLDRIVER_TSAN 1
#endif
#endif

#ifdef CORVANEL_GLDRIVER_TSAN
#include <dlfcn.h>
#endif

namespace TestSupport {

inline void keepGlDriverLoaded()
{
#ifdef CORVANEL_GLDRIVER_TSAN
    dlopen("libGLX_mesa.so.0", RTLD_LAZY | RTLD_NODELETE);
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
#endif
}

} // namespace TestSupport
