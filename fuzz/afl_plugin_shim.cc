// Debian 12's afl++ 4.04c ships its GCC plugin built against gcc 12.2.0-14;
// gcc 12.2.0-14+deb12u1 differs only in its package-version configure
// argument, yet the plugin refuses to load because that string differs.
// This stand-in loads the real plugin and hands it the compiler's version
// with the configure arguments the plugin was built with. tools/fuzz-parsers
// uses it only when the real plugin refuses the installed compiler.

#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "gcc-plugin.h"

int plugin_is_GPL_compatible;

#ifndef REAL_PLUGIN
#define REAL_PLUGIN "/usr/lib/afl/afl-gcc-pass.so"
#endif

int plugin_init(plugin_name_args* info, plugin_gcc_version* version) {
    // The configure arguments are the one string in the plugin that begins so.
    std::ifstream in(REAL_PLUGIN, std::ios::binary);
    static const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string marker = std::string(1, '\0') + "../src/configure ";
    const auto at = bytes.find(marker);
    if (at == std::string::npos) {
        std::fprintf(stderr, "afl plugin shim: no configure arguments in %s\n", REAL_PLUGIN);
        return 1;
    }
    void* real = dlopen(REAL_PLUGIN, RTLD_NOW | RTLD_GLOBAL);
    if (real == nullptr) {
        std::fprintf(stderr, "afl plugin shim: %s\n", dlerror());
        return 1;
    }
    const auto init = reinterpret_cast<plugin_init_func>(dlsym(real, "plugin_init"));
    if (init == nullptr) {
        std::fprintf(stderr, "afl plugin shim: %s has no plugin_init\n", REAL_PLUGIN);
        return 1;
    }
    plugin_gcc_version same_compiler = *version;
    same_compiler.configuration_arguments = bytes.c_str() + at + 1;
    return init(info, &same_compiler);
}
