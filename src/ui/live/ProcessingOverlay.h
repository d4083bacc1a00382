#pragma once

#include "model/RecordingState.h"

#include <QString>
#include <QWidget>

class QLabel;
class QProgressBar;

namespace quillmere {

class AppState;
class LiveTranscript;
class BusyIndicator;

// What the overlay says: a bar while the finalising reports progress, else a
// spinner; then what is happening.
struct OverlayContent {
    bool showsBar = false;
    double progress = 0.0;
    QString status;
};
OverlayContent overlayContent(RecordingState state, double processingProgress);

// What covers the panel while the meeting is finalised or exported.
class ProcessingOverlay final : public QWidget {
public:
    ProcessingOverlay(const AppState& state, const LiveTranscript& transcript, QWidget* parent = nullptr);
    void refresh();
    void present(const OverlayContent& content);
    QProgressBar* progressBar() const { return progress_; }
    BusyIndicator* spinner() const { return spinner_; }
    QLabel* statusLabel() const { return status_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const AppState& state_;
    const LiveTranscript& transcript_;
    QProgressBar* progress_;
    BusyIndicator* spinner_;
    QLabel* status_;
    QLabel* hint_;
};

}  // namespace quillmere
