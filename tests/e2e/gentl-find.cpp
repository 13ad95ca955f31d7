// How a GenTL consumer finds producers: every folder of GENICAM_GENTL64_PATH (separated by
// colons) is searched for files ending in ".cti"; each is loaded with dlopen and asked who it
// is through its GenTL functions. Prints one line per producer found:
//   <path>: <TL ID> | <vendor> | <model> | <version>
// and exits with 1 when none answers.

#include <dirent.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/GenTL.h"
#include "tests/tools/ToolArguments.h"

namespace {

// Collects candidate paths first, then takes each library through a full load, query and unload
// cycle before touching the next. main passes the search path to Producers, resolves the entry
// points with Symbol and reads the four description fields with Text. A candidate that fails is
// skipped and the loop goes on; only one whose TLOpen succeeds counts towards the exit code. Paths
// keep the folder order of the variable, but within a folder they come in readdir order, unsorted.
std::vector<std::string> Producers(const char *searchPath)
{
    std::vector<std::string> found;
    std::string list = searchPath != nullptr ? searchPath : "";
    // The bound is <= because at may equal the size after a trailing colon; substr then gives an
    // empty folder, which is skipped. For "/a:/b", at goes 0, 3, 6 and the loop ends as 6 > 5.
    for (size_t at = 0; at <= list.size();) {
        size_t end = list.find(':', at);
        if (end == std::string::npos)
            end = list.size();
        const std::string folder = list.substr(at, end - at);
        at = end + 1;
        if (folder.empty())
            continue;
        DIR *dir = opendir(folder.c_str());
        if (dir == nullptr)
            continue;
        while (dirent *e = readdir(dir)) {
            const std::string name = e->d_name;
            // The length test comes first: on a shorter name, size() - 4 would wrap around and
            // compare would throw. It also drops a file named just ".cti".
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".cti") == 0)
                found.push_back(folder + "/" + name);
        }
        closedir(dir);
    }
    return found;
}

// F can't be deduced and must be given by the caller. The result is null when the library lacks
// the symbol, so check it before calling.
template <typename F> F Symbol(void *library, const char *name)
{
    return reinterpret_cast<F>(dlsym(library, name));
}

std::string Text(PTLGetInfo getInfo, TL_HANDLE tl, TL_INFO_CMD cmd)
{
    INFO_DATATYPE type = 0;
    char text[512] = {};
    // Goes in as the buffer's capacity. A failed query yields "?", so the output line still has
    // all four fields.
    size_t size = sizeof text;
    return getInfo(tl, cmd, &type, text, &size) == GC_ERR_SUCCESS ? std::string(text) : std::string("?");
}

} // namespace

const char kUsage[] =
    "usage: gentl-find\n"
    "Searches every folder of GENICAM_GENTL64_PATH (separated by colons) for .cti files, loads\n"
    "each and prints one line per GenTL producer: <path>: <TL ID> | <vendor> | <model> | <version>.\n"
    "Exits with 1 when no producer answers.\n"
    "  --help   print this and exit\n";

int main(int argc, char **argv)
{
    if (argc > 1) {
        if (std::strcmp(argv[1], "--help") != 0 && std::strcmp(argv[1], "-h") != 0)
            return PovixTools::UnknownOption(argv[1], kUsage);
        std::fputs(kUsage, stdout);
        return 0;
    }
    const char *searchPath = std::getenv("GENICAM_GENTL64_PATH");
    int answered = 0;
    for (const std::string &path : Producers(searchPath)) {
        // RTLD_NOW makes unresolved functions fail here rather than at a later call; RTLD_LOCAL
        // keeps one producer's symbols from resolving references in the next.
        void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            std::printf("%s: cannot load: %s\n", path.c_str(), dlerror());
            continue;
        }
        auto initLib = Symbol<PGCInitLib>(library, "GCInitLib");
        auto closeLib = Symbol<PGCCloseLib>(library, "GCCloseLib");
        auto open = Symbol<PTLOpen>(library, "TLOpen");
        auto close = Symbol<PTLClose>(library, "TLClose");
        auto getInfo = Symbol<PTLGetInfo>(library, "TLGetInfo");
        TL_HANDLE tl = nullptr;
        // initLib is called last, once all five pointers are known to be non-null. If it fails,
        // closeLib is not called.
        if (initLib == nullptr || closeLib == nullptr || open == nullptr || close == nullptr || getInfo == nullptr ||
            initLib() != GC_ERR_SUCCESS) {
            std::printf("%s: not a GenTL producer\n", path.c_str());
            dlclose(library);
            continue;
        }
        if (open(&tl) == GC_ERR_SUCCESS) {
            std::printf("%s: %s | %s | %s | %s\n", path.c_str(), Text(getInfo, tl, TL_INFO_ID).c_str(),
                        Text(getInfo, tl, TL_INFO_VENDOR).c_str(), Text(getInfo, tl, TL_INFO_MODEL).c_str(),
                        Text(getInfo, tl, TL_INFO_VERSION).c_str());
            close(tl);
            ++answered;
        }
        // Runs even when TLOpen failed, to pair with initLib, and before dlclose, which may unmap
        // the code behind these pointers.
        closeLib();
        dlclose(library);
    }
    if (answered == 0)
        std::printf("no GenTL producer found in GENICAM_GENTL64_PATH (%s)\n", searchPath ? searchPath : "not set");
    return answered > 0 ? 0 : 1;
}
