# nlohmann/json for a cross-build: the library is header-only and the same on
# every system, so the build machine's copy serves; but its folder,
# /usr/include, must not become an include folder of the target, where its C
# headers would shadow mingw's. A folder of the build holds a link to the
# library's headers alone, behind the usual target nlohmann_json::nlohmann_json.
find_path(VARNOW_NLOHMANN_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/nlohmann_json)
file(CREATE_LINK ${VARNOW_NLOHMANN_JSON_INCLUDE}/nlohmann ${CMAKE_BINARY_DIR}/nlohmann_json/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/nlohmann_json)
