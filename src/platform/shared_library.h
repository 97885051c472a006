#pragma once

namespace varnow::platform {

// Opens a shared library by its file name at run time. For the libraries that
// only background work needs: linked in the ordinary way, the program loader
// would map them, and every library they need, before the window's first
// paint. The library stays open for the life of the process, as detached
// threads may be inside it when the process ends. Throws std::runtime_error
// naming the library and the loader's reason.
void* open_shared_library(const char* file_name);

// A function of a library opened above, named by its symbol; throws
// std::runtime_error when the library has no such symbol.
void* shared_library_function(void* library, const char* file_name, const char* symbol);

// Sets `function`, a pointer of the type the library declares it with, to the
// library's function `symbol`.
template <typename Function>
void resolve_function(Function& function, void* library, const char* file_name, const char* symbol)
{
    function = reinterpret_cast<Function>(shared_library_function(library, file_name, symbol));
}

}  // namespace varnow::platform
