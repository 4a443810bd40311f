#include "Startup.h"

#include <QApplication>
#include <QList>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <unistd.h>

#include "Boxes.h"
#include "Unit1.h"

namespace stowpak::demo {

namespace {

// The report of a start-up failure goes to standard error first, where it
// is read when no box can be shown.
void WriteStartupFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        std::cerr << ReportText(QString::fromStdString(e.what())).toStdString() << std::endl;
    } catch (...) {
        // Nothing to write: what is no std::exception has no message. The
        // box that follows still says that start-up failed.
    }
}

void ShowStartupFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (...) {
        ReportCurrentException(nullptr);
    }
}

// Qt ends the process with abort() when its platform cannot start, in the
// constructor of the application object: no exception, no return. While
// that object is made, Qt's messages are held here; a fatal one ends the
// program with one line that says why, and the result 1. Once the object
// exists the held messages go on to where they would have gone.
class PlatformStart {
public:
    PlatformStart() : previous_(qInstallMessageHandler(&PlatformStart::Hold)) { current_ = this; }
    ~PlatformStart() {
        qInstallMessageHandler(previous_);
        current_ = nullptr;
        for (const Held& m : held_) {
            const QMessageLogContext context(m.file, m.line, m.function, m.category);
            if (previous_) {
                previous_(m.type, context, m.text);
            } else {
                std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(m.type, context, m.text)));
            }
        }
    }
    PlatformStart(const PlatformStart&) = delete;
    PlatformStart& operator=(const PlatformStart&) = delete;

private:
    struct Held {
        QtMsgType type;
        const char* file;  // the context's texts are literals that outlive the run
        int line;
        const char* function;
        const char* category;
        QString text;
    };

    static void Hold(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        PlatformStart* self = current_;
        if (type != QtFatalMsg) {
            self->held_.append({type, context.file, context.line, context.function, context.category, text});
            return;
        }
        const QByteArray line = "stowpak demo: cannot open a display: " + self->Reason(text).toLocal8Bit() + '\n';
        std::fflush(stdout);
        (void)!::write(STDERR_FILENO, line.constData(), static_cast<std::size_t>(line.size()));
        ::_exit(1);  // Qt is half made: nothing of it may run again
    }

    // The platform plugin's own warning says what went wrong ("could not
    // connect to display :7"); Qt's closing message only that nothing could
    // start.
    QString Reason(const QString& fatal) const {
        QString reason;
        for (const Held& m : held_) {
            if (m.type != QtInfoMsg && m.category && QByteArray(m.category).startsWith("qt.qpa")) {
                reason = m.text.trimmed();
                break;
            }
        }
        if (reason.isEmpty()) reason = fatal.section(QLatin1Char('\n'), 0, 0).trimmed();
        if (reason == QLatin1String("could not connect to display") && qEnvironmentVariableIsEmpty("DISPLAY")) {
            reason = QStringLiteral("DISPLAY is not set");
        }
        return reason;
    }

    static inline PlatformStart* current_ = nullptr;
    QtMessageHandler previous_;
    QList<Held> held_;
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

    if (failure) WriteStartupFailure(failure);

    std::optional<QApplication> application;
    if (!QApplication::instance()) {
        const PlatformStart start;
        application.emplace(argc, argv);
    }
    if (failure) {
        ShowStartupFailure(failure);
        return 1;
    }

    std::unique_ptr<TForm1> form;
    try {
        form.reset(createForm());
    } catch (...) {
        WriteStartupFailure(std::current_exception());
        ShowStartupFailure(std::current_exception());
        return 1;
    }
    Form1 = form.get();
    Form1->show();
    const int result = QApplication::exec();
    Form1 = nullptr;
    return result;
}

}  // namespace stowpak::demo
