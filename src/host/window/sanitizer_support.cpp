// What the sanitizer builds need to run the window cleanly; nothing in other builds.
#include "host/window/sanitizer_support.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>

namespace host {

// LeakSanitizer, in the sanitizer builds. SDL's video drivers bring in libraries that keep
// allocations for the life of the process: D-Bus's connection state, and the one-time set-up
// of Mesa's driver, which is unloaded with the display before the check runs, leaving its
// allocations to an unnamed module that no suppression can name. So the driver stays loaded,
// and the suppressions name them all.
#if defined(__SANITIZE_ADDRESS__)
void KeepGlDriversLoaded() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const char* name = info->dlpi_name;
            if (name != nullptr &&
                (std::strstr(name, "_dri.so") || std::strstr(name, "libgallium"))) {
                ::dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            }
            return 0;
        },
        nullptr);
}
#else
void KeepGlDriversLoaded() {}
#endif

}  // namespace host

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n"
           "leak:libGLX_mesa.so\n"
           "leak:libGL.so\n"
           "leak:libEGL_mesa.so\n"
           "leak:_dri.so\n"
           "leak:libgallium\n";
}
#endif
