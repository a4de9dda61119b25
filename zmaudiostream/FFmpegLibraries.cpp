/*
 * Opens four FFmpeg shared libraries on first use and fills a table of function pointers from
 * them. The outcome, good or bad, is kept in one static object, so a failed load is not tried
 * again. After a failure api() returns null and loadError() gives the reason.
 */
#include "FFmpegLibraries.h"

#include <dlfcn.h>

#include <mutex>

namespace brindlewick {
namespace ffmpeg {

namespace {

#define BRINDLEWICK_STRING(x) #x
// The second macro level lets the version macro expand before it is turned into text: a major of
// 60 gives "libavcodec.so.60", not the macro's name.
#define BRINDLEWICK_SONAME(name, major) "lib" #name ".so." BRINDLEWICK_STRING(major)

struct Loaded {
    Api api {};
    bool ok = false;
    std::string error;
};

Loaded load()
{
    Loaded l;
    // By the major versions of the headers, whose interface this was
    // built for; never by a bare name that could be any version.
    struct Library {
        const char *soname;
        void *handle;
    };
    Library avutil { BRINDLEWICK_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR), nullptr };
    Library avcodec { BRINDLEWICK_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR), nullptr };
    Library avformat { BRINDLEWICK_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR), nullptr };
    Library swresample { BRINDLEWICK_SONAME(swresample, LIBSWRESAMPLE_VERSION_MAJOR), nullptr };
    for (Library *library : { &avutil, &avcodec, &avformat, &swresample }) {
        // Kept for the life of the process: streams may be open until exit.
        library->handle = dlopen(library->soname, RTLD_NOW | RTLD_LOCAL);
        if (!library->handle) {
            const char *why = dlerror();
            l.error = why ? why : std::string("cannot load ") + library->soname;
            return l;
        }
    }
#define BRINDLEWICK_FFMPEG_LOOKUP(library, name)                                        \
    l.api.name = reinterpret_cast<decltype(&::name)>(dlsym(library.handle, #name)); \
    if (!l.api.name) {                                                                   \
        l.error = std::string(library.soname) + " has no " #name;                        \
        return l;                                                                        \
    }
    // Expands to one lookup per listed function, each pointer typed from the header's declaration.
    // The first missing symbol ends the load and is named in the error.
    BRINDLEWICK_FFMPEG_FUNCTIONS(BRINDLEWICK_FFMPEG_LOOKUP)
#undef BRINDLEWICK_FFMPEG_LOOKUP

    l.api.av_log_set_level(AV_LOG_QUIET);
    l.ok = true;
    return l;
}

const Loaded &loaded()
{
    // A local static is initialised once even if several threads arrive together; the others wait
    // for load() to finish.
    static const Loaded l = load();
    return l;
}

}

const Api *api()
{
    return loaded().ok ? &loaded().api : nullptr;
}

std::string loadError()
{
    return loaded().error;
}

}
}
