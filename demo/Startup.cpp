#include "Startup.h"

#include <QApplication>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>

#include "Boxes.h"
#include "Unit1.h"

namespace stowpak::demo {

namespace {

void ReportStartupFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        std::cerr << ReportText(QString::fromStdString(e.what())).toStdString() << '\n';
        ReportCurrentException(nullptr);
    } catch (...) {
        ReportCurrentException(nullptr);
    }
}

class UiInstalled {
public:
    UiInstalled() : previous_(SetUi(&services_)) {}
    ~UiInstalled() { SetUi(previous_); }
    UiInstalled(const UiInstalled&) = delete;
    UiInstalled& operator=(const UiInstalled&) = delete;

private:
    QtUiServices services_;
    UiServices* previous_;
};

}  // namespace

int RunProgram(int& argc, char** argv, const std::function<void()>& initialiseUnits,
               const std::function<TForm1*()>& createForm) {
    std::exception_ptr failure;
    try {
        initialiseUnits();
    } catch (...) {
        failure = std::current_exception();
    }

    std::optional<QApplication> application;
    if (!QApplication::instance()) application.emplace(argc, argv);
    const UiInstalled ui;
    if (failure) {
        ReportStartupFailure(failure);
        return 1;
    }

    std::unique_ptr<TForm1> form;
    try {
        form.reset(createForm());
    } catch (...) {
        ReportStartupFailure(std::current_exception());
        return 1;
    }
    Form1 = form.get();
    Form1->show();
    const int result = QApplication::exec();
    Form1 = nullptr;
    return result;
}

}  // namespace stowpak::demo
