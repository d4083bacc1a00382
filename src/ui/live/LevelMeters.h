#pragma once

// The two sides of the recording side by side, "You" (the microphone) and
// "Others" (what other applications play), from the levels the application
// state carries. Shown while a recording runs: in the toolbar and above the
// live transcript.

#include "platform/Subscription.h"

#include <QLabel>
#include <QWidget>

namespace quillmere {

class AppState;
class LevelMeter;

class LevelMeters final : public QWidget {
public:
    explicit LevelMeters(AppState& state, QWidget* parent = nullptr);

    LevelMeter* you() const { return you_; }
    LevelMeter* others() const { return others_; }
    // Names the output device(s) the other side comes from; hidden while unknown.
    QLabel* othersSource() const { return othersSource_; }

private:
    void refresh();

    AppState& state_;
    LevelMeter* you_;
    LevelMeter* others_;
    QLabel* othersSource_;
    Subscription subscription_;
};

}  // namespace quillmere
