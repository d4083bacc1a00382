#pragma once

// Runs a program as a child process with text on its standard input and
// collects what it writes: for helpers such as the summarizer, whose crash or
// memory must stay out of the application. Not a shell: the arguments go to
// the program as they are.

#include "platform/Result.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

struct ChildOutcome {
    int exitCode = -1;  // -1 when a signal ended it
    int signal = 0;     // the signal that ended it, or 0
    std::string out;
    std::string err;

    bool succeeded() const { return exitCode == 0; }
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Runs `program` with `arguments`, `input` on its standard input, until it
    // exits; `cancel` becoming true stops it (SIGTERM, then SIGKILL). Fails
    // only when the program cannot be started.
    virtual Result<ChildOutcome, std::string> run(const std::filesystem::path& program,
                                                  const std::vector<std::string>& arguments, std::string_view input,
                                                  const std::atomic<bool>* cancel = nullptr) = 0;
};

// The real one: posix_spawn, pipes, poll.
class SpawningProcessRunner final : public ProcessRunner {
public:
    Result<ChildOutcome, std::string> run(const std::filesystem::path& program,
                                          const std::vector<std::string>& arguments, std::string_view input,
                                          const std::atomic<bool>* cancel = nullptr) override;
};

}  // namespace quillmere
