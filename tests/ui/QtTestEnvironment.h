#pragma once

// One QApplication for a test executable, on the offscreen platform unless the
// run asks for another, in UTC with American English dates, with the style's
// animations off (tests look at where a view ends up, not how it moves).

#include <QApplication>
#include <QProxyStyle>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>

namespace quillmere::testing {

class NoAnimationStyle final : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returned = nullptr) const override {
        if (hint == QStyle::SH_Widget_Animation_Duration) return 0;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

class QtEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("TZ", "UTC", 1);
        tzset();
        static int argc = 1;
        static char name[] = "quillmere-ui-tests";
        static char* argv[] = {name, nullptr};
        application_ = std::make_unique<QApplication>(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        QApplication::setStyle(new NoAnimationStyle);
    }
    void TearDown() override { application_.reset(); }

private:
    std::unique_ptr<QApplication> application_;
};

inline const bool kQtEnvironmentRegistered = [] {
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);
    return true;
}();

}  // namespace quillmere::testing
