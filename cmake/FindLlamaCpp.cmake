# Finds the llama.cpp libraries that scripts/build-llama builds into its cache.
#   LLAMA_CPP_ROOT   the cache folder (default: what `scripts/build-llama --root` prints)
# Defines llama (from llama.cpp's own package files), LlamaCpp::common (llama-common with its
# headers from the cached source tree) and LLAMA_CPP_SOURCE_DIR.

if(NOT LLAMA_CPP_ROOT)
  # Asked anew at every configure: a new pinned version or new options name a new folder.
  execute_process(COMMAND "${CMAKE_SOURCE_DIR}/scripts/build-llama" --root
                  OUTPUT_VARIABLE LLAMA_CPP_ROOT OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
if(NOT "${LLAMA_CPP_ROOT}" STREQUAL "${_LLAMA_CPP_ROOT_FOUND}")
  unset(llama_DIR CACHE)
  unset(ggml_DIR CACHE)
  unset(llama_LIBRARY CACHE)
  unset(GGML_LIBRARY CACHE)
  unset(GGML_BASE_LIBRARY CACHE)
  unset(GGML_CPU_LIBRARY CACHE)
  unset(LLAMA_CPP_COMMON_LIBRARY CACHE)
  set(_LLAMA_CPP_ROOT_FOUND "${LLAMA_CPP_ROOT}" CACHE INTERNAL "")
endif()

set(LLAMA_CPP_SOURCE_DIR "${LLAMA_CPP_ROOT}/src")
if(NOT EXISTS "${LLAMA_CPP_ROOT}/complete")
  message(FATAL_ERROR "llama.cpp is not built in ${LLAMA_CPP_ROOT}: run scripts/setup (or scripts/build-llama).")
endif()

find_package(llama CONFIG REQUIRED PATHS "${LLAMA_CPP_ROOT}/install" NO_DEFAULT_PATH)
find_library(LLAMA_CPP_COMMON_LIBRARY llama-common PATHS "${LLAMA_CPP_ROOT}/install/lib" NO_DEFAULT_PATH REQUIRED)

if(NOT TARGET LlamaCpp::common)
  add_library(LlamaCpp::common SHARED IMPORTED)
  set_target_properties(LlamaCpp::common PROPERTIES
    IMPORTED_LOCATION "${LLAMA_CPP_COMMON_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${LLAMA_CPP_SOURCE_DIR}/common"
    INTERFACE_LINK_LIBRARIES llama)
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(LlamaCpp REQUIRED_VARS LLAMA_CPP_COMMON_LIBRARY LLAMA_CPP_SOURCE_DIR)
