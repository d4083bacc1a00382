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
    // The same, and while `pause` is true the child is stopped (SIGSTOP) and
    // continued (SIGCONT) once it is false again: it keeps its memory and the
    // work done so far, and takes no processor time meanwhile. A runner that
    // cannot pause runs the child through.
    virtual Result<ChildOutcome, std::string> runPausable(const std::filesystem::path& program,
                                                          const std::vector<std::string>& arguments,
                                                          std::string_view input, const std::atomic<bool>* cancel,
                                                          const std::atomic<bool>* pause) {
        (void)pause;
        return run(program, arguments, input, cancel);
    }
};

// The real one: posix_spawn, pipes, poll.
class SpawningProcessRunner final : public ProcessRunner {
public:
    Result<ChildOutcome, std::string> run(const std::filesystem::path& program,
                                          const std::vector<std::string>& arguments, std::string_view input,
                                          const std::atomic<bool>* cancel = nullptr) override;
    Result<ChildOutcome, std::string> runPausable(const std::filesystem::path& program,
                                                  const std::vector<std::string>& arguments, std::string_view input,
                                                  const std::atomic<bool>* cancel,
                                                  const std::atomic<bool>* pause) override;
};

}  // namespace quillmere
