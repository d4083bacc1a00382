# llama.cpp, the engine of quillmere-summarizer. scripts/setup.sh (build_llama)
# builds its static libraries once, in Release, in a folder of their own that
# every build of ours links against: it is large, and it never runs under our
# sanitizers. Its ggml is not the one the speech engine carries, so only the
# summarizer executable links it, never the application.
set(QUILLMERE_LLAMA_DIR "" CACHE PATH "llama.cpp source tree (its include folders)")
set(QUILLMERE_LLAMA_BUILD_DIR "" CACHE PATH "Where scripts/setup.sh built llama.cpp's static libraries")

set(QUILLMERE_HAVE_LLAMA OFF)
if(QUILLMERE_LLAMA_DIR AND QUILLMERE_LLAMA_BUILD_DIR AND EXISTS "${QUILLMERE_LLAMA_BUILD_DIR}/src/libllama.a")
  set(QUILLMERE_HAVE_LLAMA ON)
  set(llama_libraries
    llama "${QUILLMERE_LLAMA_BUILD_DIR}/src/libllama.a"
    ggml "${QUILLMERE_LLAMA_BUILD_DIR}/ggml/src/libggml.a"
    ggml-cpu "${QUILLMERE_LLAMA_BUILD_DIR}/ggml/src/libggml-cpu.a"
    ggml-base "${QUILLMERE_LLAMA_BUILD_DIR}/ggml/src/libggml-base.a")
  add_library(quillmere_llama INTERFACE)
  target_include_directories(quillmere_llama SYSTEM INTERFACE
    "${QUILLMERE_LLAMA_DIR}/include" "${QUILLMERE_LLAMA_DIR}/ggml/include")
  while(llama_libraries)
    list(POP_FRONT llama_libraries name file)
    add_library(quillmere_llama_${name} STATIC IMPORTED)
    set_target_properties(quillmere_llama_${name} PROPERTIES IMPORTED_LOCATION "${file}")
    target_link_libraries(quillmere_llama INTERFACE quillmere_llama_${name})
  endwhile()
  target_link_libraries(quillmere_llama INTERFACE Threads::Threads ${CMAKE_DL_LIBS} m)
  message(STATUS "llama.cpp: linking the summarizer against ${QUILLMERE_LLAMA_BUILD_DIR}")
else()
  message(STATUS "llama.cpp: not built (scripts/setup.sh build_llama); quillmere-summarizer is left out")
endif()
