// Log lines the compiler must refuse. tests/platform/CMakeLists.txt compiles
// this file once per case and expects the build to fail for the named reason;
// the case "valid" must build, so a failure means the line, not the file.
// (convert-log-format: skip — these lines stay old-style on purpose.)

#include "platform/Log.h"

#include <string>

void logOneLine(const quillmere::Logger& log, const std::string& name, long count, double seconds) {
#if defined(CASE_valid)
    log.info("Loaded {} ({} chunks, {:.1f}s)", name, count, seconds);
#elif defined(CASE_printfString)
    log.info("Loaded %s", name);
#elif defined(CASE_printfAnnotation)
    log.info("Loaded %{public}s", name);
#elif defined(CASE_printfObject)
    log.error("Failed: %@", name);
#elif defined(CASE_printfPrecision)
    log.info("Behind by {}: %.1fs", count, seconds);
#elif defined(CASE_missingArgument)
    log.info("Loaded {} ({} chunks)", name);
#elif defined(CASE_badSpec)
    log.info("Loaded {:.1f}", name);
#else
#error "define one CASE_..."
#endif
    (void)name, (void)count, (void)seconds;
}
