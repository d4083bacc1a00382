#pragma once

// Which audio server the PulseAudio clients of this folder talk to, and how
// long they wait for it.

#include <chrono>
#include <string>

namespace quillmere {

struct AudioServerOptions {
    std::string server;  // a PulseAudio server address; empty: the session's server
    std::chrono::milliseconds timeout{5000};
};

}  // namespace quillmere
