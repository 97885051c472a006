#include "platform/shared_library.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace varnow::platform {

void* open_shared_library(const char* file_name)
{
    void* library = dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        throw std::runtime_error(
            std::string(file_name) + " could not be loaded: " + (reason != nullptr ? reason : "no reason given"));
    }
    return library;
}

void* shared_library_function(void* library, const char* file_name, const char* symbol)
{
    void* function = dlsym(library, symbol);
    if (function == nullptr)
        throw std::runtime_error(std::string(file_name) + " has no " + symbol);
    return function;
}

}  // namespace varnow::platform
