#pragma once

// A speed probe that measures when the test says so.

#include "speech/SpeedProbe.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillmere::testing {

// Measures when told to; the test finishes each measurement.
class FakeSpeedProbe final : public SpeedProbe {
public:
    void measure(const std::string& model, Done done) override {
        measuring = model;
        done_ = std::move(done);
        started.push_back(model);
    }
    void cancel() override {
        if (measuring) cancelled.push_back(*measuring);
        measuring.reset();
        done_ = nullptr;
    }
    void finish(Result<double, std::string> outcome) {
        ASSERT_TRUE(done_) << "nothing is being measured";
        auto done = std::move(done_);
        done_ = nullptr;
        measuring.reset();
        done(std::move(outcome));
    }

    std::optional<std::string> measuring;
    std::vector<std::string> started;
    std::vector<std::string> cancelled;

private:
    Done done_;
};

}  // namespace quillmere::testing
