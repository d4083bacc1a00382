// Renders every screen state of the desktop shell to PNG files, so that a
// reviewer can look at each one without a desktop session:
//
//     quillmere-render-screens OUTPUT_FOLDER
//
// Runs on the offscreen platform with the application state in virtual time
// (15 January 2025, 14:05 UTC) and a temporary transcript folder.

#include "app/AppTestHarness.h"
#include "platform/FileSystem.h"
#include "platform/Version.h"
#include "presenters/StatusIconAnimator.h"
#include "transcripts/TranscriptMarkdown.h"
#include "ui/ViewServices.h"
#include "ui/live/DragHandle.h"
#include "ui/live/LiveRecordingView.h"
#include "ui/live/PostRecordingBar.h"
#include "ui/live/ProcessingOverlay.h"
#include "ui/meeting/MeetingDetailView.h"
#include "ui/meeting/TitleField.h"
#include "ui/meeting/TranscriptView.h"
#include "ui/onboarding/OnboardingView.h"
#include "ui/settings/AboutTab.h"
#include "ui/settings/AudioSettingsTab.h"
#include "ui/settings/AutomationEditorDialog.h"
#include "ui/settings/AutomationsView.h"
#include "ui/settings/GeneralSettingsTab.h"
#include "ui/settings/SettingsView.h"
#include "ui/shell/DetailArea.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/TrayManager.h"
#include "ui/sidebar/SidebarView.h"
#include "ui/widgets/SectionHeader.h"
#include "ui/widgets/SymbolIcons.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTextEdit>
#include <QToolButton>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

using namespace quillmere;
using namespace quillmere::testing;
using namespace std::chrono_literals;

namespace {

Meeting meeting(std::string title, WallClock::time_point start, std::chrono::seconds length,
                std::vector<std::string> attendees = {}) {
    Meeting m;
    m.title = std::move(title);
    m.startTime = start;
    m.endTime = start + length;
    m.attendees = std::move(attendees);
    m.outputPath = "/home/sam/Documents/Transcripts/" + m.title + ".md";
    return m;
}

std::vector<Meeting> sampleMeetings(WallClock::time_point now) {
    const auto midnight = std::chrono::floor<std::chrono::days>(now);
    return {meeting("Product sync", midnight + 11h, 42min, {"Anna Lee", "Marco Diaz"}),
            meeting("Standup", midnight + 9h + 30min, 14min + 30s),
            meeting("Customer call — Acme", midnight - 5h, 1h + 1min, {"Priya Natarajan"}),
            meeting("1:1 with Jordan", midnight - 20h, 28min),
            meeting("Quarterly planning", midnight - 4 * 24h + 13h, 1h + 55min),
            meeting("Design review", midnight - 6 * 24h + 15h, 50min)};
}

class Renderer {
public:
    explicit Renderer(std::filesystem::path folder) : folder_(std::move(folder)) {}

    void save(const QPixmap& pixmap, const std::string& name) {
        const auto file = folder_ / (name + ".png");
        if (!pixmap.save(QString::fromStdString(file.string()))) {
            std::fprintf(stderr, "render-screens: could not write %s\n", file.c_str());
            failed_ = true;
            return;
        }
        std::printf("%s\n", file.c_str());
    }

    // One window in a freshly prepared state.
    void window(const std::string& name, const std::function<void(AppHarness&)>& prepare,
                const std::function<void(MainWindow&)>& interact = {}) {
        AppHarness harness;
        harness.config.hasCompletedOnboarding.set(true);
        prepare(harness);
        MainWindow window(windowServices(harness));
        window.resize(MainWindow::kDefaultSize);
        window.show();
        // Views fill in from the (virtual) file worker and timers.
        harness.loop.runUntilIdle(std::chrono::seconds(1));
        if (interact) interact(window);
        // Item views lay out on a zero timer: let them settle before the grab.
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        save(window.grab(), name);
        window.close();
    }

    // A sheet over the window, grabbed on its own.
    void sheet(const std::string& name, const std::function<void(AppHarness&)>& prepare,
               const std::function<QWidget*(AppHarness&, MainWindow&)>& open) {
        AppHarness harness;
        harness.config.hasCompletedOnboarding.set(true);
        prepare(harness);
        MainWindow window(windowServices(harness));
        window.resize(MainWindow::kDefaultSize);
        window.show();
        QWidget* dialog = open(harness, window);
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        if (dialog == nullptr) {
            std::fprintf(stderr, "render-screens: no sheet for %s\n", name.c_str());
            failed_ = true;
            return;
        }
        save(dialog->grab(), name);
        window.close();
    }

    void menu(const std::string& name, const std::function<void(AppHarness&)>& prepare) {
        AppHarness harness;
        harness.config.hasCompletedOnboarding.set(true);
        prepare(harness);
        TrayManager tray(trayServices(harness));
        tray.rebuildMenu();
        QMenu& menu = tray.menu();
        menu.popup(QPoint(0, 0));
        QApplication::processEvents();
        save(menu.grab(), name);
        menu.hide();
    }

    // The tray icon of every state side by side, with the state's name.
    void trayIcons() {
        AppHarness harness;
        std::vector<std::pair<std::string, StatusIconAppearance>> icons;
        StatusIconAnimator animator(harness.app, harness.models, harness.loop, {});
        icons.emplace_back("Ready", animator.current());
        harness.app.setRecordingState(RecordingState::recording);
        icons.emplace_back("Recording", animator.current());
        harness.loop.advance(800ms);
        icons.emplace_back("Recording (blink)", animator.current());
        harness.app.setRecordingState(RecordingState::paused);
        icons.emplace_back("Paused", animator.current());
        harness.app.setRecordingState(RecordingState::exporting);
        icons.emplace_back("Processing", animator.current());
        harness.app.setRecordingState(RecordingState::idle);
        StatusIconAppearance downloading{"arrow.down.circle", "Downloading", StatusIconAppearance::Tint::orange, 1.0};
        icons.emplace_back("Downloading", downloading);
        downloading.opacity = 0.4;
        icons.emplace_back("Downloading (pulse)", downloading);

        const int cell = 130;
        for (const QColor& panel : {QColor(0xf6, 0xf5, 0xf4), QColor(0x24, 0x24, 0x24)}) {
            QPixmap strip(cell * static_cast<int>(icons.size()), 70);
            strip.fill(panel);
            QPainter painter(&strip);
            const QColor text = panel.lightness() > 128 ? QColor(0x24, 0x24, 0x24) : QColor(0xf6, 0xf5, 0xf4);
            painter.setPen(text);
            for (size_t i = 0; i < icons.size(); ++i) {
                const auto& [label, look] = icons[i];
                QColor tint;
                if (look.tint == StatusIconAppearance::Tint::red) tint = QColor(0xe0, 0x1b, 0x24);
                if (look.tint == StatusIconAppearance::Tint::orange) tint = QColor(0xf5, 0x79, 0x00);
                if (!tint.isValid()) tint = text;
                const QPixmap icon = symbolIcon(QString::fromStdString(look.icon), tint, look.opacity).pixmap(24, 24);
                painter.drawPixmap(cell * static_cast<int>(i) + (cell - 24) / 2, 10, icon);
                painter.drawText(QRect(cell * static_cast<int>(i), 40, cell, 24), Qt::AlignCenter,
                                 QString::fromStdString(label));
            }
            painter.end();
            save(strip, panel.lightness() > 128 ? "tray-icons-light" : "tray-icons-dark");
        }
    }

    bool failed() const { return failed_; }

private:
    std::filesystem::path folder_;
    bool failed_ = false;
};

std::vector<Automation> sampleAutomations() {
    Automation notes{Uuid::random(), "Post notes to team chat", AutomationTrigger::meetingCompleted,
                     "notify-team --file \"$TRANSCRIPT_PATH\" --title \"$MEETING_TITLE\"", true};
    Automation dnd{Uuid::random(), "Do not disturb", AutomationTrigger::meetingStarted,
                   "gsettings set org.gnome.desktop.notifications show-banners false", true};
    Automation archive{Uuid::random(), "", AutomationTrigger::meetingCompleted,
                       "cp \"$TRANSCRIPT_PATH\" ~/Archive/\nsync", false};
    return {notes, dnd, archive};
}

void settings(AppHarness& h) {
    h.loadModels();
    h.library.setRecentMeetings(sampleMeetings(h.loop.wallNow()));
    h.navigation.setSelectedDestination(SidebarDestination::settings());
    h.app.setSystemAudioAvailable(true);
}

void settingsTab(MainWindow& w, int tab) { w.detail()->settings()->tabs()->setCurrentIndex(tab); }

// The speech model picker's list, open: the models and their quantized variants.
QWidget* openModelList(AppHarness&, MainWindow& w) {
    settingsTab(w, 0);
    QComboBox* picker = w.detail()->settings()->general()->modelPicker();
    picker->showPopup();
    return picker->view()->window();
}

// The General tab scrolled down by `fraction` of its height (the lower sections).
void generalTabScrolled(MainWindow& w, double fraction) {
    settingsTab(w, 0);
    for (auto* area : w.detail()->settings()->general()->findChildren<QScrollArea*>()) {
        area->verticalScrollBar()->setValue(static_cast<int>(area->verticalScrollBar()->maximum() * fraction));
    }
}

void recording(AppHarness& h, RecordingState state) {
    h.loadModels();
    h.library.setRecentMeetings(sampleMeetings(h.loop.wallNow()));
    Meeting live;
    live.title = "Weekly team meeting";
    live.startTime = h.loop.wallNow() - 12min;
    h.app.setCurrentMeeting(live);
    h.app.setFormattedElapsedTime("12:34");
    h.app.setRecordingState(state);
    h.navigation.setSelectedDestination(SidebarDestination::liveRecording());
}

// Screenshots show where views end up, not their animations.
class StillStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returned = nullptr) const override {
        if (hint == QStyle::SH_Widget_Animation_Duration) return 0;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

QPalette darkPalette() {
    QPalette p;
    const QColor window(0x24, 0x24, 0x24), base(0x1e, 0x1e, 0x1e), text(0xf6, 0xf5, 0xf4), button(0x30, 0x30, 0x30);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, button);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x78, 0xae, 0xed));
    p.setColor(QPalette::PlaceholderText, QColor(0x9a, 0x99, 0x96));
    p.setColor(QPalette::ToolTipBase, button);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Light, QColor(0x40, 0x40, 0x40));
    p.setColor(QPalette::Midlight, QColor(0x38, 0x38, 0x38));
    p.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x30));
    p.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x18));
    p.setColor(QPalette::Shadow, Qt::black);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, QColor(0x77, 0x76, 0x75));
    }
    return p;
}

// A conversation as a recording writes it.
std::vector<TranscriptSegment> conversation() {
    const std::pair<bool, const char*> lines[] = {
        {true, "Thanks for joining. Let us start with the budget for the third quarter."},
        {false, "Sure. We are about eight percent over on travel, mostly the customer visits in May."},
        {true, "That matches what I saw. Can we move two of the June trips to video calls?"},
        {false, "I think so. Priya wanted to meet the Acme team in person, but the rest can be remote."},
        {true, "Good. Then the only open point is the design contract."},
        {false, "Marco is sending the revised quote tomorrow. It should come in under the original estimate."},
        {true, "Perfect. Let us review it on Thursday and close the quarter plan then."},
    };
    std::vector<TranscriptSegment> segments;
    double time = 5;
    for (const auto& [you, text] : lines) {
        segments.push_back(AppHarness::segment(text, you ? SpeakerLabel::you() : SpeakerLabel::others(), false, time));
        time += 23;
    }
    return segments;
}

// A finished meeting with notes and a summary in a real file, selected.
void finishedMeeting(AppHarness& h) {
    h.loadModels();
    Meeting meeting;
    meeting.title = "Q3 budget review";
    meeting.startTime = h.loop.wallNow() - 3h;
    meeting.endTime = meeting.startTime + 27min + 41s;
    meeting.meetingApp = "Zoom";
    meeting.attendees = {"Anna Lee", "Marco Diaz"};
    meeting.segments = conversation();
    meeting.notes = "- Move two June trips to video calls\n- Review Marco's quote on Thursday\n\n**Owner:** Anna";
    auto path = h.exporter.exportMeeting(meeting, h.transcripts());
    if (path.ok()) {
        std::ofstream(path.value(), std::ios::app)
            << "\n## AI Summary\n\nTravel is **8 % over budget**; two June trips move to video calls. "
               "The design contract's revised quote arrives tomorrow and is reviewed on *Thursday*.\n";
    }
    h.library.reloadRecentMeetings();
    for (const Meeting& listed : h.library.recentMeetings()) {
        if (listed.outputPath == path.value())
            h.navigation.setSelectedDestination(SidebarDestination::meeting(listed.id));
    }
}

// A recording under way with a preview of what is being said.
void liveRecording(AppHarness& h, bool withNotes = true) {
    recording(h, RecordingState::recording);
    for (const auto& segment : conversation()) h.transcript.handleSegmentTranscribed(segment);
    h.transcript.handleSegmentTranscribed(
        AppHarness::segment("So the next thing on the list would be the", SpeakerLabel::others(), true, 171));
    if (withNotes) h.app.setMeetingNotes("Travel 8 % over\nAsk Priya about the Acme visit");
}

LiveRecordingView* liveView(MainWindow& window) { return window.detail()->liveView(); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: quillmere-render-screens OUTPUT_FOLDER\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("TZ", "UTC", 1);
    tzset();
    QApplication application(argc, argv);
    QApplication::setStyle(new StillStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
    QApplication::setApplicationVersion(QString::fromLatin1(kVersion));
    const std::filesystem::path folder = std::filesystem::absolute(argv[1]);
    std::filesystem::create_directories(folder);
    Renderer render(folder);

    render.window("window-first-run-no-meetings", [](AppHarness& h) { h.loadModels(); });
    render.window("window-meetings", [](AppHarness& h) {
        h.loadModels();
        h.library.setRecentMeetings(sampleMeetings(h.loop.wallNow()));
    });
    render.window("window-meeting-selected", [](AppHarness& h) {
        h.loadModels();
        h.library.setRecentMeetings(sampleMeetings(h.loop.wallNow()));
        h.navigation.setSelectedDestination(SidebarDestination::meeting(h.library.recentMeetings()[2].id));
    });
    render.window(
        "window-search",
        [](AppHarness& h) {
            h.loadModels();
            h.library.setRecentMeetings(sampleMeetings(h.loop.wallNow()));
        },
        [](MainWindow& w) { w.sidebar()->searchField()->setText("anna"); });
    render.window(
        "window-search-no-results",
        [](AppHarness& h) {
            h.loadModels();
            h.library.setRecentMeetings(sampleMeetings(h.loop.wallNow()));
        },
        [](MainWindow& w) { w.sidebar()->searchField()->setText("budget"); });
    render.window("window-recording", [](AppHarness& h) { recording(h, RecordingState::recording); });
    render.window("window-paused", [](AppHarness& h) { recording(h, RecordingState::paused); });
    render.window("window-exporting", [](AppHarness& h) { recording(h, RecordingState::exporting); });
    render.window("window-model-not-loaded-warning", [](AppHarness& h) {
        h.library.setRecentMeetings(sampleMeetings(h.loop.wallNow()));
        h.models.guardModelReady();
    });
    render.window("window-error", [](AppHarness& h) {
        h.loadModels();
        h.library.setRecentMeetings(sampleMeetings(h.loop.wallNow()));
        h.app.setErrorMessage("Failed to export transcript: No space left on device");
    });
    render.window("window-onboarding", [](AppHarness& h) {
        h.config.hasCompletedOnboarding.set(false);
        h.navigation.setShowingOnboarding(true);
    });
    render.window("window-settings-general", settings, [](MainWindow& w) { settingsTab(w, 0); });
    render.sheet("popup-settings-model-list", settings, openModelList);
    render.window(
        "window-settings-general-quantized",
        [](AppHarness& h) {
            settings(h);
            h.config.speechModel.set("openai_whisper-small-q8_0");
        },
        [](MainWindow& w) { settingsTab(w, 0); });
    render.window("window-settings-general-permissions", settings, [](MainWindow& w) { generalTabScrolled(w, 1.0); });
    render.window(
        "window-settings-general-vocabulary",
        [](AppHarness& h) {
            settings(h);
            auto list = h.corrections.corrections();
            list.push_back(WordCorrection{Uuid::random(), "cooper netties", "Kubernetes", false, false});
            list.push_back(WordCorrection{Uuid::random(), "anna lee", "Anna Leigh", true, false});
            h.corrections.replaceAndSave(std::move(list));
        },
        [](MainWindow& w) { generalTabScrolled(w, 1.0); });
    render.window(
        "window-settings-general-downloading",
        [](AppHarness& h) {
            h.navigation.setSelectedDestination(SidebarDestination::settings());
            h.models.loadModelsProgressively();
        },
        [](MainWindow& w) { settingsTab(w, 0); });
    render.window(
        "window-settings-general-detection-off",
        [](AppHarness& h) {
            settings(h);
            h.config.autoDetectMeetings.set(false);
            h.permissionProbe.systemAudio = true;
            h.permissions.checkSystemAudioPermission();
        },
        [](MainWindow& w) { settingsTab(w, 0); });
    render.window("window-settings-audio", settings, [](MainWindow& w) { settingsTab(w, 1); });
    render.window(
        "window-settings-audio-advanced",
        [](AppHarness& h) {
            settings(h);
            h.app.setSystemAudioAvailable(false);
        },
        [](MainWindow& w) {
            settingsTab(w, 1);
            w.detail()->settings()->audio()->advancedToggle()->click();
        });
    render.window("window-settings-about", settings, [](MainWindow& w) { settingsTab(w, 2); });
    render.window(
        "window-settings-about-update",
        [](AppHarness& h) {
            settings(h);
            h.feed.answer = std::string(R"({"version": "1.4.0", "url": "https://example.org/1.4.0"})");
            h.updates.checkNow(false);
        },
        [](MainWindow& w) { settingsTab(w, 2); });
    render.window("window-automations-empty", [](AppHarness& h) {
        h.loadModels();
        h.library.setRecentMeetings(sampleMeetings(h.loop.wallNow()));
        h.navigation.setSelectedDestination(SidebarDestination::automations());
    });
    render.window("window-automations", [](AppHarness& h) {
        h.loadModels();
        h.library.setRecentMeetings(sampleMeetings(h.loop.wallNow()));
        h.config.automations.set(sampleAutomations());
        h.navigation.setSelectedDestination(SidebarDestination::automations());
    });
    render.sheet(
        "sheet-automation-new",
        [](AppHarness& h) {
            h.loadModels();
            h.navigation.setSelectedDestination(SidebarDestination::automations());
        },
        [](AppHarness&, MainWindow& w) -> QWidget* {
            w.detail()->automations()->addButton()->click();
            return w.detail()->automations()->editor();
        });
    render.sheet(
        "sheet-automation-edit",
        [](AppHarness& h) {
            h.loadModels();
            h.config.automations.set(sampleAutomations());
            h.navigation.setSelectedDestination(SidebarDestination::automations());
        },
        [](AppHarness& h, MainWindow& w) -> QWidget* {
            w.detail()->automations()->openEditor(h.config.automations.get()[0]);
            return w.detail()->automations()->editor();
        });
    for (const auto& [name, step] :
         {std::pair{"sheet-onboarding-welcome", 0}, std::pair{"sheet-onboarding-permissions", 1},
          std::pair{"sheet-onboarding-permissions-granted", 11}, std::pair{"sheet-onboarding-ready", 2}}) {
        const int stored = step;
        render.sheet(
            name,
            [stored](AppHarness& h) {
                h.config.hasCompletedOnboarding.set(false);
                h.userDefaults.set(Onboarding::kStepKey, stored == 11 ? 1 : stored);
                if (stored == 11) h.permissionProbe.systemAudio = true;
                h.navigation.setShowingOnboarding(true);
            },
            [](AppHarness&, MainWindow& w) -> QWidget* { return w.onboarding(); });
    }

    // The meeting views.
    render.window("meeting-detail", finishedMeeting);
    render.window("meeting-detail-notes-collapsed", finishedMeeting, [](MainWindow& w) {
        if (auto* view = w.detail()->meetingView()) {
            view->notesHeader()->click();
            view->copyButton()->click();  // "Copied!"
        }
    });
    render.window("meeting-detail-editing-title", finishedMeeting, [](MainWindow& w) {
        if (auto* view = w.detail()->meetingView()) view->titleField()->startEditing();
    });
    render.window("meeting-detail-notes-conflict", finishedMeeting, [](MainWindow& w) {
        auto* view = w.detail()->meetingView();
        if (view == nullptr) return;
        view->notesEditor()->moveCursor(QTextCursor::End);
        view->notesEditor()->insertPlainText("\n- Ask about the offsite");
        const auto file = *view->meeting().outputPath;
        auto text = readFile(file);
        if (text) (void)writeFileAtomically(file, replacingNotesSection(*text, "Edited in another editor"));
        view->reloadFromDisk();
    });
    render.window("meeting-detail-transcript-scrolled", finishedMeeting, [](MainWindow& w) {
        if (auto* view = w.detail()->meetingView()) {
            QApplication::processEvents();
            view->scrollArea()->verticalScrollBar()->setValue(view->scrollArea()->verticalScrollBar()->maximum());
        }
    });
    render.window("live-recording", [](AppHarness& h) { liveRecording(h); });
    render.window("live-recording-placeholder", [](AppHarness& h) {
        h.loadModels();
        h.library.setRecentMeetings(sampleMeetings(h.loop.wallNow()));
        h.navigation.setSelectedDestination(SidebarDestination::liveRecording());
    });
    render.window(
        "live-recording-jump-to-live",
        [](AppHarness& h) {
            liveRecording(h);
            for (int i = 0; i < 3; ++i) {
                for (const auto& segment : conversation()) {
                    auto later = segment;
                    later.timestamp += 180.0 * (i + 1);
                    h.transcript.handleSegmentTranscribed(later);
                }
            }
        },
        [](MainWindow& w) {
            QApplication::processEvents();
            liveView(w)->transcript()->textView()->verticalScrollBar()->setValue(0);
        });
    render.window(
        "live-recording-notes-collapsed", [](AppHarness& h) { liveRecording(h); },
        [](MainWindow& w) { liveView(w)->setNotesExpanded(false, false); });
    render.window(
        "live-recording-take-notes", [](AppHarness& h) { liveRecording(h, false); },
        [](MainWindow& w) { liveView(w)->setNotesExpanded(false, false); });
    render.window(
        "live-recording-overlay-finalizing",
        [](AppHarness& h) {
            liveRecording(h);
            h.app.setRecordingState(RecordingState::processing);
        },
        [](MainWindow& w) { liveView(w)->overlay()->present(overlayContent(RecordingState::processing, 0.42)); });
    render.window("live-recording-overlay-exporting", [](AppHarness& h) {
        liveRecording(h);
        h.app.setRecordingState(RecordingState::exporting);
    });
    render.window("live-recording-post-recording-bar", [](AppHarness& h) {
        h.loadModels();
        h.startRecording("Weekly team meeting");
        for (const auto& segment : conversation()) h.transcript.handleSegmentTranscribed(segment);
        h.app.setMeetingNotes("Travel 8 % over");
        h.stopAndFinish();
        h.navigation.setSelectedDestination(SidebarDestination::liveRecording());
    });

    // The same in the dark.
    const QPalette light = QApplication::palette();
    QApplication::setPalette(darkPalette());
    render.window("dark-meeting-detail", finishedMeeting);
    render.window("dark-live-recording", [](AppHarness& h) { liveRecording(h); });
    render.window(
        "dark-live-recording-overlay",
        [](AppHarness& h) {
            liveRecording(h);
            h.app.setRecordingState(RecordingState::processing);
        },
        [](MainWindow& w) { liveView(w)->overlay()->present(overlayContent(RecordingState::processing, 0.42)); });
    render.window(
        "dark-live-recording-post-recording-bar",
        [](AppHarness& h) {
            h.loadModels();
            h.startRecording("Weekly team meeting");
            for (const auto& segment : conversation()) h.transcript.handleSegmentTranscribed(segment);
            h.stopAndFinish();
            h.navigation.setSelectedDestination(SidebarDestination::liveRecording());
        },
        [](MainWindow& w) { liveView(w)->setNotesExpanded(false, false); });
    render.window("dark-window-meetings", [](AppHarness& h) {
        h.loadModels();
        h.library.setRecentMeetings(sampleMeetings(h.loop.wallNow()));
    });
    QApplication::setPalette(light);

    render.menu("menu-idle", [](AppHarness& h) {
        h.loadModels();
        h.library.setRecentMeetings(sampleMeetings(h.loop.wallNow()));
    });
    render.menu("menu-downloading", [](AppHarness& h) { h.models.loadModelsProgressively(); });
    render.menu("menu-model-not-loaded", [](AppHarness&) {});
    render.menu("menu-recording", [](AppHarness& h) { recording(h, RecordingState::recording); });
    render.menu("menu-paused", [](AppHarness& h) {
        recording(h, RecordingState::paused);
        h.navigation.setWindowVisible(true);
    });
    render.menu("menu-update-available", [](AppHarness& h) {
        h.loadModels();
        h.library.setRecentMeetings(sampleMeetings(h.loop.wallNow()));
        h.feed.answer = std::string(R"({"version": "1.4.0", "url": "https://example.org/1.4.0"})");
        h.updates.checkNow(false);
    });
    render.menu("menu-exporting", [](AppHarness& h) { recording(h, RecordingState::exporting); });
    render.trayIcons();

    // The same screens in a dark theme.
    QPalette dark;
    const QColor text(0xf6, 0xf5, 0xf4);
    dark.setColor(QPalette::Window, QColor(0x24, 0x24, 0x24));
    dark.setColor(QPalette::WindowText, text);
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::AlternateBase, QColor(0x2a, 0x2a, 0x2a));
    dark.setColor(QPalette::Text, text);
    dark.setColor(QPalette::Button, QColor(0x33, 0x33, 0x33));
    dark.setColor(QPalette::ButtonText, text);
    dark.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    QColor faint = text;
    faint.setAlphaF(0.6);
    dark.setColor(QPalette::PlaceholderText, faint);
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    QApplication::setPalette(dark);
    render.window("dark-window-settings-general-permissions", settings,
                  [](MainWindow& w) { generalTabScrolled(w, 0.5); });
    render.sheet("dark-popup-settings-model-list", settings, openModelList);
    render.window("dark-window-settings-about", settings, [](MainWindow& w) { settingsTab(w, 2); });
    render.window("dark-window-settings-audio", settings, [](MainWindow& w) { settingsTab(w, 1); });
    render.window("dark-window-automations", [](AppHarness& h) {
        h.loadModels();
        h.config.automations.set(sampleAutomations());
        h.navigation.setSelectedDestination(SidebarDestination::automations());
    });
    render.sheet(
        "dark-sheet-onboarding-permissions",
        [](AppHarness& h) {
            h.config.hasCompletedOnboarding.set(false);
            h.userDefaults.set(Onboarding::kStepKey, 1);
            h.navigation.setShowingOnboarding(true);
        },
        [](AppHarness&, MainWindow& w) -> QWidget* { return w.onboarding(); });
    return render.failed() ? 1 : 0;
}
