// Renders every screen state of the desktop shell to PNG files, so that a
// reviewer can look at each one without a desktop session:
//
//     quillmere-render-screens OUTPUT_FOLDER [--scale N]
//
// Every state is drawn in a light and a dark theme, into OUTPUT_FOLDER/light-1x,
// dark-1x, and the same at 2x (without --scale the tool runs itself again at
// scale 2). Next to the pictures, contrast.csv lists every piece of text on
// screen with its role, its colour and the background colour measured on the
// rendered pixels, and contrast-minimum.csv the lowest ratio per role: body
// text should reach 4.5:1, large text 3:1.
//
// Runs on the offscreen platform with the application state in virtual time
// (15 January 2025, 14:05 UTC) and a temporary transcript folder.

#include "app/AppTestHarness.h"
#include "app/SilentSideWatch.h"
#include "app/SummaryModelStore.h"
#include "app/SummaryQueue.h"
#include "platform/FileSystem.h"
#include "platform/Version.h"
#include "presenters/StatusIconAnimator.h"
#include "search/SearchService.h"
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
#include "ui/settings/SummaryModelsSection.h"
#include "ui/shell/DetailArea.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/TrayManager.h"
#include "ui/sidebar/SidebarView.h"
#include "ui/sidebar/TranscriptSearchSection.h"
#include "ui/widgets/FocusRing.h"
#include "ui/widgets/SectionHeader.h"
#include "ui/widgets/SymbolIcons.h"
#include "ui/widgets/ViewStyle.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProcess>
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
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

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

// --- Contrast ---------------------------------------------------------------------------

// One piece of text on one screen: what colour it is drawn in and what the
// pixels behind it are.
struct TextSample {
    std::string screen;
    std::string role;
    std::string text;
    QColor colour;
    QColor background;
    bool large = false;
    double ratio() const { return contrastBetween(colour, background); }
    double required() const { return large ? 3.0 : 4.5; }
};

// What a widget's text is, for the report: the design system's role when it
// has one, else the kind of widget.
std::string roleOf(const QWidget& widget) {
    const QVariant role = widget.property(kTextRoleProperty);
    if (role.isValid()) return textRoleName(static_cast<TextRole>(role.toInt()));
    if (qobject_cast<const QCheckBox*>(&widget) != nullptr) return "check box";
    if (widget.inherits("QPushButton")) return "push button";
    if (widget.inherits("QToolButton")) return "tool button";
    if (widget.inherits("QAbstractButton")) return "button";
    if (qobject_cast<const QLineEdit*>(&widget) != nullptr) return "text field";
    return "label";
}

bool isLarge(const QFont& font) {
    const double points = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 0.75;
    return points >= 18 || (font.bold() && points >= 14);
}

// The colour most of `area` is painted in: the background, as text covers
// only a small share of its own box. Near colours count together, so that a
// fill drawn as a gradient (a push button's) outweighs the text's solid core;
// the answer is the mean of the winning group.
QColor dominantColour(const QImage& image, QRect area) {
    struct Group {
        int count = 0;
        long red = 0;
        long green = 0;
        long blue = 0;
    };
    area = area.intersected(image.rect());
    std::unordered_map<QRgb, Group> groups;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            Group& group = groups[qRgb(qRed(pixel) >> 4, qGreen(pixel) >> 4, qBlue(pixel) >> 4)];
            ++group.count;
            group.red += qRed(pixel);
            group.green += qGreen(pixel);
            group.blue += qBlue(pixel);
        }
    }
    const Group* best = nullptr;
    for (const auto& [key, group] : groups) {
        if (best == nullptr || group.count > best->count) best = &group;
    }
    if (best == nullptr) return QColor(Qt::white);
    return QColor(int(best->red / best->count), int(best->green / best->count), int(best->blue / best->count));
}

// Every visible piece of text in `root`, measured on `image` (root's grab).
std::vector<TextSample> measureText(const std::string& screen, QWidget& root, const QImage& image) {
    std::vector<TextSample> samples;
    const double scale = image.devicePixelRatio();
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&root) || !widget->isEnabled() || widget->width() < 2 || widget->height() < 2)
            continue;
        // A dialog is a window of its own: its pixels are not in this grab.
        if (widget->window() != root.window()) continue;
        // Only what is on screen in the grab.
        const QRect box(widget->mapTo(&root, QPoint(0, 0)), widget->size());
        if (!root.rect().intersects(box)) continue;
        QString text;
        QColor colour;
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            if (label->text().isEmpty() || label->textFormat() == Qt::RichText ||
                (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()))) {
                continue;
            }
            text = label->text();
            colour = label->palette().color(label->foregroundRole());
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            if (button->text().isEmpty()) continue;
            text = button->text();
            colour = button->palette().color(QPalette::ButtonText);
        } else if (auto* field = qobject_cast<QLineEdit*>(widget)) {
            if (field->text().isEmpty() && field->placeholderText().isEmpty()) continue;
            text = field->text().isEmpty() ? field->placeholderText() : field->text();
            colour = field->palette().color(field->text().isEmpty() ? QPalette::PlaceholderText : QPalette::Text);
            if (colour.alphaF() < 1)
                colour = blendedOver(colour, field->palette().color(QPalette::Base), colour.alphaF());
        } else {
            continue;
        }
        const QRect pixels(qRound(box.x() * scale), qRound(box.y() * scale), qRound(box.width() * scale),
                           qRound(box.height() * scale));
        TextSample sample;
        sample.screen = screen;
        sample.role = roleOf(*widget);
        if (qobject_cast<QLineEdit*>(widget) != nullptr && static_cast<QLineEdit*>(widget)->text().isEmpty()) {
            sample.role = "text field placeholder";
        }
        sample.text = text.simplified().left(60).toStdString();
        sample.colour = colour;
        sample.background = dominantColour(image, pixels);
        sample.large = isLarge(widget->font());
        samples.push_back(std::move(sample));
    }
    return samples;
}

std::string csvField(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

class Renderer {
public:
    explicit Renderer(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // Saves `pixmap` (the grab of `root`) and measures its text.
    void save(const QPixmap& pixmap, const std::string& name, QWidget* root = nullptr) {
        if (root != nullptr) {
            for (auto& sample : measureText(name, *root, pixmap.toImage())) samples_.push_back(std::move(sample));
        }
        const auto file = folder_ / (name + ".png");
        if (!pixmap.save(QString::fromStdString(file.string()))) {
            std::fprintf(stderr, "render-screens: could not write %s\n", file.c_str());
            failed_ = true;
            return;
        }
        std::printf("%s\n", file.c_str());
    }

    // The on-device summaries as a window shows them: whether a model is
    // installed, and what is queued (the work itself never runs here).
    struct Summaries {
        bool hasModel = true;
        std::function<void(AppHarness&, SummaryQueue&)> setUp = {};
        // The summary models Settings manages; none: no such group. A
        // download shown running runs on a thread of `downloads`, ended when
        // the store goes.
        std::function<std::unique_ptr<SummaryModelStore>(AppHarness&, std::vector<std::jthread>& downloads)> models =
            {};
    };

    // One window in a freshly prepared state.
    void window(const std::string& name, const std::function<void(AppHarness&)>& prepare,
                const std::function<void(MainWindow&)>& interact = {},
                const std::optional<Summaries>& summaries = std::nullopt) {
        AppHarness harness;
        harness.config.hasCompletedOnboarding.set(true);
        prepare(harness);
        std::vector<std::jthread> downloads;
        std::unique_ptr<SummaryModelStore> models;
        if (summaries && summaries->models) models = summaries->models(harness, downloads);
        std::unique_ptr<SummaryQueue> queue;
        if (summaries) {
            queue = std::make_unique<SummaryQueue>(SummaryQueue::Services{
                harness.loop, harness.app,
                [](const std::filesystem::path&, const std::atomic<bool>&, const std::atomic<bool>&,
                   const SummaryQueue::Progress&) -> Result<void, MeetingFileSummaryError> { return {}; },
                [](const std::function<void()>&) {}, harness.folder.path() / "summary-queue.json",
                [hasModel = summaries->hasModel] { return hasModel; }});
            if (summaries->setUp) summaries->setUp(harness, *queue);
        }
        // What the window's search finds in the transcripts, as in the application.
        SearchService search(
            SearchService::Services{harness.loop, harness.transcripts().parent_path() / "search-index.sqlite"});
        search.reconcile(harness.transcripts());
        MainWindow::Services services = windowServices(harness);
        services.search = &search;
        services.detail.summaries = queue.get();
        if (models) {
            services.detail.settings.general.summaryModels = models.get();
            services.detail.settings.general.hasSummaryModel = [store = models.get()] {
                return !store->files().empty();
            };
        }
        MainWindow window(services);
        window.resize(MainWindow::kDefaultSize);
        window.show();
        // Views fill in from the (virtual) file worker and timers.
        harness.loop.runUntilIdle(std::chrono::seconds(1));
        if (interact) interact(window);
        // Item views lay out on a zero timer: let them settle before the grab.
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        save(window.grab(), name, &window);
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
        save(dialog->grab(), name, dialog);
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

    // contrast.csv (every sample) and contrast-minimum.csv (the lowest per
    // role); returns the roles below their goal.
    std::vector<std::string> writeContrastReport() {
        std::ofstream all(folder_ / "contrast.csv");
        all << "screen,role,text,colour,background,ratio,required\n";
        std::map<std::string, const TextSample*> lowest;
        for (const TextSample& sample : samples_) {
            all << csvField(sample.screen) << ',' << csvField(sample.role) << ',' << csvField(sample.text) << ','
                << sample.colour.name().toStdString() << ',' << sample.background.name().toStdString() << ','
                << QString::number(sample.ratio(), 'f', 2).toStdString() << ',' << sample.required() << '\n';
            const TextSample*& worst = lowest[sample.role];
            // Judged against its own goal: large text may go lower.
            if (worst == nullptr || sample.ratio() / sample.required() < worst->ratio() / worst->required()) {
                worst = &sample;
            }
        }
        std::ofstream minimum(folder_ / "contrast-minimum.csv");
        minimum << "role,minimum,required,screen,text\n";
        std::vector<std::string> short_;
        for (const auto& [role, sample] : lowest) {
            minimum << csvField(role) << ',' << QString::number(sample->ratio(), 'f', 2).toStdString() << ','
                    << sample->required() << ',' << csvField(sample->screen) << ',' << csvField(sample->text) << '\n';
            if (sample->ratio() < sample->required()) {
                short_.push_back(role + " " + QString::number(sample->ratio(), 'f', 2).toStdString() + " on " +
                                 sample->screen + " (\"" + sample->text + "\")");
            }
        }
        return short_;
    }

private:
    std::filesystem::path folder_;
    bool failed_ = false;
    std::vector<TextSample> samples_;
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
    h.library.setMeetings(sampleMeetings(h.loop.wallNow()));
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

// The "Summary model" group of the General tab, brought into view.
void summaryModelsShown(MainWindow& w) {
    settingsTab(w, 0);
    GeneralSettingsTab* general = w.detail()->settings()->general();
    for (auto* area : general->findChildren<QScrollArea*>()) {
        area->ensureWidgetVisible(general->summaryModels(), 0, 0);
        // The whole group, not only its first pixels.
        area->verticalScrollBar()->setValue(general->summaryModels()->y() - 12);
    }
}

// The summary models folder holding `files`, on a computer with `memory`
// bytes; `download` is what starting a download does (none: nothing starts).
Renderer::Summaries summaryModels(std::vector<std::string> files, std::uint64_t memory,
                                  SummaryModelStore::Fetch download = {}) {
    Renderer::Summaries summaries;
    summaries.hasModel = !files.empty();
    summaries.models = [files = std::move(files), memory, download = std::move(download)](
                           AppHarness& h, std::vector<std::jthread>& downloads) {
        const auto folder = h.folder.path() / "summary-models";
        std::filesystem::create_directories(folder);
        for (const auto& file : files) std::ofstream(folder / file) << "GGUF";
        auto store = std::make_unique<SummaryModelStore>(SummaryModelStore::Services{
            h.loop, h.config, folder, download,
            [&downloads](std::function<void()> job) { downloads.emplace_back(std::move(job)); }, memory});
        if (download) {
            store->startDownload("llama-3.2-1b-instruct");
            // The download reports from its thread; wait for what it says first.
            for (int i = 0; i < 500 && (store->download() ? store->download()->progress == 0.0 : false); ++i) {
                std::this_thread::sleep_for(2ms);
                h.loop.runPending();
            }
        }
        return store;
    };
    return summaries;
}

constexpr std::uint64_t kSixteenGigabytes = 16'000'000'000;

void recording(AppHarness& h, RecordingState state) {
    h.loadModels();
    h.library.setMeetings(sampleMeetings(h.loop.wallNow()));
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
    // Left as Qt's default, as several dark themes do: near black. The
    // application must keep its hints readable all the same.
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

constexpr const char* kPlainSummary =
    "Travel is **8 % over budget**; two June trips move to video calls. "
    "The design contract's revised quote arrives tomorrow and is reviewed on *Thursday*.\n";

// A summary as the on-device model writes it: each decision and action item
// with the time of the transcript line it comes from.
constexpr const char* kLinkedSummary =
    "Travel is 8 % over budget; two June trips move to video calls. The design contract's revised quote "
    "arrives tomorrow.\n"
    "\n### Decisions\n\n"
    "- Two of the June trips move to video calls. [00:51]\n"
    "- The quarter plan is closed on Thursday. [02:23]\n"
    "\n### Action items\n\n"
    "- **Marco**: send the revised design quote tomorrow [02:00]\n"
    "- **Priya**: meet the Acme team in person [01:14]\n";

// A finished meeting with notes and a summary in a real file, selected.
void finishedMeetingWith(AppHarness& h, const char* summary) {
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
        std::ofstream(path.value(), std::ios::app) << "\n## AI Summary\n\n" << summary;
    }
    h.library.reloadRecentMeetings();
    for (const Meeting& listed : h.library.recentMeetings()) {
        if (listed.outputPath == path.value())
            h.navigation.setSelectedDestination(SidebarDestination::meeting(listed.id));
    }
}

void finishedMeeting(AppHarness& h) { finishedMeetingWith(h, kPlainSummary); }

void finishedMeetingWithLinkedSummary(AppHarness& h) { finishedMeetingWith(h, kLinkedSummary); }

// A recording under way with a preview of what is being said.
void liveRecording(AppHarness& h, bool withNotes = true) {
    recording(h, RecordingState::recording);
    for (const auto& segment : conversation()) h.transcript.handleSegmentTranscribed(segment);
    h.transcript.handleSegmentTranscribed(
        AppHarness::segment("So the next thing on the list would be the", SpeakerLabel::others(), true, 171));
    if (withNotes) h.app.setMeetingNotes("Travel 8 % over\nAsk Priya about the Acme visit");
    // Both sides heard: the meters show it.
    h.app.setMicLevel(0.3f);
    h.app.setSystemAudioLevel(0.5f);
}

LiveRecordingView* liveView(MainWindow& window) { return window.detail()->liveView(); }

void renderEveryState(Renderer& render) {
    render.window("window-first-run-no-meetings", [](AppHarness& h) { h.loadModels(); });
    render.window("window-meetings", [](AppHarness& h) {
        h.loadModels();
        h.library.setMeetings(sampleMeetings(h.loop.wallNow()));
    });
    render.window("window-meeting-selected", [](AppHarness& h) {
        h.loadModels();
        h.library.setMeetings(sampleMeetings(h.loop.wallNow()));
        h.navigation.setSelectedDestination(SidebarDestination::meeting(h.library.recentMeetings()[2].id));
    });
    render.window(
        "window-search",
        [](AppHarness& h) {
            h.loadModels();
            h.library.setMeetings(sampleMeetings(h.loop.wallNow()));
        },
        [](MainWindow& w) {
            w.sidebar()->searchField()->setText("anna");
            w.sidebar()->transcriptSearch()->searchNow();
        });
    render.window(
        "window-search-no-results",
        [](AppHarness& h) {
            h.loadModels();
            h.library.setMeetings(sampleMeetings(h.loop.wallNow()));
        },
        [](MainWindow& w) {
            w.sidebar()->searchField()->setText("budget");
            w.sidebar()->transcriptSearch()->searchNow();
        });
    render.window("window-search-in-transcripts", finishedMeeting, [](MainWindow& w) {
        w.sidebar()->searchField()->setText("video calls");
        w.sidebar()->transcriptSearch()->searchNow();
    });
    render.window("window-recording", [](AppHarness& h) { recording(h, RecordingState::recording); });
    render.window("window-paused", [](AppHarness& h) { recording(h, RecordingState::paused); });
    render.window("window-exporting", [](AppHarness& h) { recording(h, RecordingState::exporting); });
    render.window("window-model-not-loaded-warning", [](AppHarness& h) {
        h.library.setMeetings(sampleMeetings(h.loop.wallNow()));
        h.models.guardModelReady();
    });
    render.window("window-error", [](AppHarness& h) {
        h.loadModels();
        h.library.setMeetings(sampleMeetings(h.loop.wallNow()));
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
    render.window("window-settings-summary-models-none", settings, summaryModelsShown,
                  summaryModels({}, kSixteenGigabytes));
    render.window(
        "window-settings-summary-models-downloading", settings, summaryModelsShown,
        summaryModels({}, kSixteenGigabytes,
                      [](const std::string&, const ModelDownloader::Progress& progress,
                         const std::atomic<bool>* cancel) -> Result<std::filesystem::path, ModelDownloadError> {
                          progress(0.4);
                          while (!cancel->load()) std::this_thread::sleep_for(5ms);
                          ModelDownloadError cancelled;
                          cancelled.kind = ModelDownloadError::Kind::cancelled;
                          return fail(cancelled);
                      }));
    render.window("window-settings-summary-models-chosen", settings, summaryModelsShown,
                  summaryModels({"Llama-3.2-1B-Instruct-Q4_K_M.gguf"}, kSixteenGigabytes));
    render.window(
        "window-settings-summary-models-too-large", settings, summaryModelsShown,
        summaryModels({"Llama-3.2-1B-Instruct-Q4_K_M.gguf", "Llama-3.2-3B-Instruct-Q4_K_M.gguf"}, 3'000'000'000));
    render.window("window-settings-summary-models-failed", settings, summaryModelsShown,
                  summaryModels({}, kSixteenGigabytes,
                                [](const std::string& model, const ModelDownloader::Progress&,
                                   const std::atomic<bool>*) -> Result<std::filesystem::path, ModelDownloadError> {
                                    return fail(ModelDownloadError{
                                        ModelDownloadError::Kind::network,
                                        model,
                                        {},
                                        "https://huggingface.co/unsloth/Llama-3.2-1B-Instruct-GGUF/resolve/main/"
                                        "Llama-3.2-1B-Instruct-Q4_K_M.gguf",
                                        "Could not resolve host: huggingface.co",
                                        "summary model"});
                                }));
    render.window("window-settings-audio", settings, [](MainWindow& w) { settingsTab(w, 1); });
    render.window(
        "window-settings-audio-system-unavailable",
        [](AppHarness& h) {
            settings(h);
            h.app.setSystemAudioAvailable(false);
        },
        [](MainWindow& w) { settingsTab(w, 1); });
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
        h.library.setMeetings(sampleMeetings(h.loop.wallNow()));
        h.navigation.setSelectedDestination(SidebarDestination::automations());
    });
    render.window("window-automations", [](AppHarness& h) {
        h.loadModels();
        h.library.setMeetings(sampleMeetings(h.loop.wallNow()));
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
          std::pair{"sheet-onboarding-permissions-granted", 11}, std::pair{"sheet-onboarding-record-automatically", 2},
          std::pair{"sheet-onboarding-ready", 3}, std::pair{"sheet-onboarding-ready-model-loaded", 13}}) {
        const int stored = step;
        render.sheet(
            name,
            [stored](AppHarness& h) {
                h.config.hasCompletedOnboarding.set(false);
                h.userDefaults.set(Onboarding::kStepKey, stored == 11 ? 1 : stored == 13 ? 3 : stored);
                if (stored == 11) h.permissionProbe.systemAudio = true;
                if (stored == 13) h.loadModels();
                h.navigation.setShowingOnboarding(true);
            },
            [](AppHarness&, MainWindow& w) -> QWidget* { return w.onboarding(); });
    }

    // The meeting views.
    render.window("meeting-detail", finishedMeeting);
    // "Summarize" in its states: over a summary, without a model, at work,
    // and holding still while a recording runs.
    const auto selectedFile = [](AppHarness& h) {
        for (const Meeting& listed : h.library.recentMeetings()) {
            if (listed.title == "Q3 budget review") return *listed.outputPath;
        }
        return std::filesystem::path();
    };
    render.window("meeting-detail-summarize-again", finishedMeeting, {}, Renderer::Summaries{});
    render.window("meeting-detail-summarize-no-model", finishedMeeting, {}, Renderer::Summaries{false});
    render.window("meeting-detail-summarizing", finishedMeeting, {},
                  Renderer::Summaries{true, [selectedFile](AppHarness& h, SummaryQueue& queue) {
                                          queue.add(selectedFile(h));
                                          AppState::Summaries shown = h.app.summaries();
                                          shown.partsDone = 2;
                                          shown.partsTotal = 5;
                                          h.app.setSummaries(shown);
                                      }});
    render.window("meeting-detail-summary-waiting-for-recording", finishedMeeting, {},
                  Renderer::Summaries{true, [selectedFile](AppHarness& h, SummaryQueue& queue) {
                                          queue.add(selectedFile(h));
                                          h.app.setRecordingState(RecordingState::recording);
                                      }});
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
    render.window("meeting-detail-summary-links", finishedMeetingWithLinkedSummary, [](MainWindow& w) {
        if (auto* view = w.detail()->meetingView()) view->notesHeader()->click();
    });
    // The time of "send the revised design quote" followed to its line.
    render.window("meeting-detail-summary-link-followed", finishedMeetingWithLinkedSummary, [](MainWindow& w) {
        if (auto* view = w.detail()->meetingView()) {
            view->notesHeader()->click();
            QApplication::processEvents();
            view->showTranscriptTime(120);
            QApplication::processEvents();
        }
    });
    render.window("live-recording", [](AppHarness& h) { liveRecording(h); });
    render.window("live-recording-listening", [](AppHarness& h) {
        recording(h, RecordingState::recording);
        h.app.setFormattedElapsedTime("0:04");
        h.app.setMicLevel(0.35f);
        h.app.setSystemAudioLevel(0.12f);
    });
    render.window("live-recording-other-side-silent", [](AppHarness& h) {
        liveRecording(h);
        h.app.setMicLevel(0.4f);
        h.app.setSystemAudioLevel(0.0f);
        h.app.addWarning(SilentSideWatch::kOthersSilent);
    });
    render.window("live-recording-placeholder", [](AppHarness& h) {
        h.loadModels();
        h.library.setMeetings(sampleMeetings(h.loop.wallNow()));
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

    render.menu("menu-idle", [](AppHarness& h) {
        h.loadModels();
        h.library.setMeetings(sampleMeetings(h.loop.wallNow()));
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
        h.library.setMeetings(sampleMeetings(h.loop.wallNow()));
        h.feed.answer = std::string(R"({"version": "1.4.0", "url": "https://example.org/1.4.0"})");
        h.updates.checkNow(false);
    });
    render.menu("menu-exporting", [](AppHarness& h) { recording(h, RecordingState::exporting); });
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<int> scale;
    if (argc == 4 && std::string(argv[2]) == "--scale") scale = std::atoi(argv[3]);
    if (argc != 2 && !(scale && *scale >= 1 && *scale <= 4)) {
        std::fprintf(stderr, "Usage: quillmere-render-screens OUTPUT_FOLDER [--scale N]\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("TZ", "UTC", 1);
    // The scale applies to the whole process: another scale is another run.
    setenv("QT_SCALE_FACTOR", std::to_string(scale.value_or(1)).c_str(), 1);
    tzset();
    QApplication application(argc, argv);
    QApplication::setStyle(new StillStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
    QApplication::setApplicationVersion(QString::fromLatin1(kVersion));
    keepPlaceholdersReadable();
    FocusRing::install();
    const std::filesystem::path folder = std::filesystem::absolute(argv[1]);
    int status = 0;
    if (!scale) {
        status = QProcess::execute(QString::fromLocal8Bit(argv[0]), {QString::fromStdString(folder.string()),
                                                                     QStringLiteral("--scale"), QStringLiteral("2")});
        if (status != 0) std::fprintf(stderr, "render-screens: the run at scale 2 failed (%d)\n", status);
    }
    const std::string suffix = "-" + std::to_string(scale.value_or(1)) + "x";
    const QPalette light = QApplication::style()->standardPalette();
    for (const auto& [theme, palette] :
         {std::pair{std::string("light"), light}, std::pair{std::string("dark"), darkPalette()}}) {
        QApplication::setPalette(palette);
        const std::filesystem::path themed = folder / (theme + suffix);
        std::filesystem::create_directories(themed);
        Renderer render(themed);
        renderEveryState(render);
        if (theme == "light") render.trayIcons();
        for (const std::string& role : render.writeContrastReport()) {
            std::printf("%s%s: below its contrast goal: %s\n", theme.c_str(), suffix.c_str(), role.c_str());
        }
        if (render.failed()) status = 1;
    }
    return status;
}
