# whisper.cpp: a system installation when there is one, otherwise the pinned
# source tree that scripts/setup.sh verified and unpacked.
find_package(whisper CONFIG QUIET)
if(whisper_FOUND)
  message(STATUS "whisper.cpp: using the installed package")
else()
  if(NOT EXISTS "${QUILLMERE_WHISPER_SOURCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR
      "whisper.cpp source not found at ${QUILLMERE_WHISPER_SOURCE_DIR}; "
      "run scripts/setup.sh (or scripts/test) first, or install whisper.cpp")
  endif()
  message(STATUS "whisper.cpp: building ${QUILLMERE_WHISPER_SOURCE_DIR}")
  set(WHISPER_BUILD_TESTS OFF CACHE BOOL "" FORCE)
  set(WHISPER_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
  set(WHISPER_BUILD_SERVER OFF CACHE BOOL "" FORCE)
  set(WHISPER_ALL_WARNINGS OFF CACHE BOOL "" FORCE)
  set(WHISPER_CURL OFF CACHE BOOL "" FORCE)
  set(WHISPER_SDL2 OFF CACHE BOOL "" FORCE)
  set(GGML_BUILD_TESTS OFF CACHE BOOL "" FORCE)
  set(GGML_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
  # Static, so the executable carries its engine and needs no library path.
  set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
  # ggml for a portable baseline rather than the build machine's CPU: on
  # x86-64 that is AVX2, FMA and F16C (2013 processors on), checked when an
  # engine is created. A native build also brings in ggml's AMX kernels on
  # recent Xeons, where quantized models crash. ggml's run-time choice among
  # CPU variants (GGML_BACKEND_DL with GGML_CPU_ALL_VARIANTS) loads its
  # backends as shared libraries, which this static build cannot do.
  option(QUILLMERE_GGML_NATIVE "Build ggml for this machine's CPU only (not portable)" OFF)
  set(GGML_NATIVE ${QUILLMERE_GGML_NATIVE} CACHE BOOL "" FORCE)
  # Optimised the same way in every configuration of ours (the sanitizer
  # builds, the dev build, Release): the speech tests need its speed, and
  # ccache then gives the same objects back to each build folder.
  function(quillmere_add_whisper)
    foreach(language C CXX)
      foreach(config DEBUG RELWITHDEBINFO MINSIZEREL)
        set(CMAKE_${language}_FLAGS_${config} "${CMAKE_${language}_FLAGS_RELEASE}")
      endforeach()
    endforeach()
    add_subdirectory("${QUILLMERE_WHISPER_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/whisper.cpp" EXCLUDE_FROM_ALL SYSTEM)
  endfunction()
  quillmere_add_whisper()
endif()
