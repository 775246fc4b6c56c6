# Finds the whisper.cpp library that scripts/build-whisper builds into its cache on the ggml of
# the llama.cpp build (find LlamaCpp first).
#   WHISPER_CPP_ROOT   the cache folder (default: what `scripts/build-whisper --root` prints)
# Defines WhisperCpp::whisper.

if(NOT WHISPER_CPP_ROOT)
  # Asked anew at every configure: a new pinned version or new options name a new folder.
  execute_process(COMMAND "${CMAKE_SOURCE_DIR}/scripts/build-whisper" --root
                  OUTPUT_VARIABLE WHISPER_CPP_ROOT OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
if(NOT "${WHISPER_CPP_ROOT}" STREQUAL "${_WHISPER_CPP_ROOT_FOUND}")
  unset(WHISPER_CPP_LIBRARY CACHE)
  set(_WHISPER_CPP_ROOT_FOUND "${WHISPER_CPP_ROOT}" CACHE INTERNAL "")
endif()

if(NOT EXISTS "${WHISPER_CPP_ROOT}/complete")
  message(FATAL_ERROR "whisper.cpp is not built in ${WHISPER_CPP_ROOT}: run scripts/setup (or scripts/build-whisper).")
endif()

find_library(WHISPER_CPP_LIBRARY whisper PATHS "${WHISPER_CPP_ROOT}/install/lib" NO_DEFAULT_PATH REQUIRED)

if(NOT TARGET WhisperCpp::whisper)
  add_library(WhisperCpp::whisper SHARED IMPORTED)
  # ggml comes from the llama.cpp package, the one ggml of every program here.
  set_target_properties(WhisperCpp::whisper PROPERTIES
    IMPORTED_LOCATION "${WHISPER_CPP_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${WHISPER_CPP_ROOT}/install/include"
    INTERFACE_LINK_LIBRARIES ggml::ggml)
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(WhisperCpp REQUIRED_VARS WHISPER_CPP_LIBRARY)
