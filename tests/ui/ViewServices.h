/*
 * Builds each view's Services from one AppHarness. generalServices feeds settingsServices, which
 * feeds detailServices, which in turn feeds windowServices; onboarding and tray services are built
 * directly. Each brace list must follow its Services' member order. The lambdas capture the
 * harness by reference, so the harness must outlive the views.
 */
#pragma once

// The services each view declares, made from the app tests' harness.

#include "app/AppTestHarness.h"
#include "ui/onboarding/OnboardingView.h"
#include "ui/shell/DetailArea.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/TrayManager.h"

namespace quillmere::testing {

// chooseFolder defaults to empty. The real-time factor for a model comes from harness.modelSpeeds,
// and tests may still overwrite single members, such as summaryModels and confirm.
inline GeneralSettingsTab::Services generalServices(AppHarness& harness,
                                                    GeneralSettingsTab::FolderChooser chooseFolder = {}) {
    return {harness.models,
            harness.config,
            std::move(chooseFolder),
            nullptr,
            &harness.permissions,
            &harness.corrections,
            {},
            [&harness](const std::string& model) { return harness.modelSpeeds.realTimeFactor(model); }};
}

// version defaults to an empty string.
inline SettingsView::Services settingsServices(AppHarness& harness, QString version = {}) {
    return {generalServices(harness), harness.app,   &harness.devices, &harness.updates,
            std::move(version),       &harness.loop, &harness.mic};
}

inline DetailArea::Services detailServices(AppHarness& harness) {
    return {harness.app,          harness.transcript,        harness.navigation,
            harness.loop,         harness.formatters,        harness.library,
            harness.models,       harness.onboarding,        harness.config,
            &harness.coordinator, settingsServices(harness), {}};
}

inline MainWindow::Services windowServices(AppHarness& harness) {
    // The lambda always returns false.
    return {detailServices(harness), &harness.userDefaults, [] { return false; }, {}, {}};
}

inline OnboardingView::Services onboardingServices(AppHarness& harness) {
    // The folder chooser opens no dialog; it always returns the same fixed path.
    return {harness.navigation,
            harness.onboarding,
            &harness.permissions,
            &harness.userDefaults,
            &harness.config,
            &harness.models,
            [](QWidget*) { return std::optional<std::filesystem::path>("/srv/meetings/notes"); }};
}

inline TrayManager::Services trayServices(AppHarness& harness) {
    return {harness.app,    harness.library,    harness.models, harness.navigation,   harness.loop,
            harness.config, harness.formatters, nullptr,        &harness.coordinator, &harness.updates};
}

}  // namespace quillmere::testing
