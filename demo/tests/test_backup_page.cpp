// The window as a whole, its start-up, and the Backup page, on the real
// form under an X server.
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "Boxes.h"
#include "Controls.h"
#include "DemoSupport.h"
#include "FormTest.h"
#include "ModalScript.h"
#include "Startup.h"
#include "Unit1.h"
#include "archive/catalogue.h"
#include "archive/checksums.h"
#include "stowpak/exception.h"
#include "stowpak/lzrw1kh.h"
#include "stowpak/names_and_times.h"

using namespace stowpak;
using namespace stowpak::demo;
using namespace stowpak::demo::testing;

// A test works on the form and folder that init has just made, and a test with data rows gets new
// ones for each row. The usual pattern is to queue the answers on a ModalScript first and click
// second, because the click returns only after the boxes it opened are closed. Scripted steps run
// inside that nested event loop, so a failing check in a step leaves the step and not the test
// function.
class TestBackupPage : public FormTest {
    Q_OBJECT

private:
    // Reads the items' own text, not what the delegate draws, so names with control characters
    // compare by their exact characters. Order and duplicates are kept.
    QStringList ListedNames() const {
        QStringList names;
        for (int i = 0; i < form->FileListBox->count(); ++i) names << form->FileListBox->item(i)->text();
        return names;
    }
    // Replaces the form's save dialog by one that answers with these names.
    FixedChoice* AnswerSaveDialogWith(const QStringList& names) {
        // A FixedChoice answers without opening a modal widget, so a ModalScript needs no step for
        // it. The pointer is returned so that a test can read how often the dialog was executed.
        auto* choice = new FixedChoice(form.get(), names);
        form->SaveDialog = choice;
        return choice;
    }

private slots:
    // --- The window ---

    void startsAsDescribed() {
        QCOMPARE(form->windowTitle(), QStringLiteral("TStowpak Demo"));
        QCOMPARE(form->size(), QSize(423, 363));
        // Equal minimum and maximum sizes mean that the user cannot resize the window.
        QCOMPARE(form->minimumSize(), form->maximumSize());
        QCOMPARE(form->PageControl1->count(), 2);
        QCOMPARE(form->PageControl1->tabText(0), QStringLiteral("Backup"));
        QCOMPARE(form->PageControl1->tabText(1), QStringLiteral("Restore"));
        QCOMPARE(form->PageControl1->currentWidget(), form->TabSheet1);
        QCOMPARE(form->FileListBox->count(), 0);
        QCOMPARE(form->Edit1->text(), QStringLiteral("My backup"));
        // Index 0 is the bmAll button, although the component itself starts with bmIncremental.
        // Later tests rely on that difference to see whether the page's choice was written to the
        // component.
        QCOMPARE(ItemIndex(form->RadioGroup1), 0);
        QVERIFY(!form->ProgressBar1->isHidden());
        QCOMPARE(form->ProgressBar1->value(), 0);
        QCOMPARE(form->Label1->text(), QString());
        QCOMPARE(form->Edit2->text(), QString());
        QVERIFY(form->Edit2->isReadOnly());
        QCOMPARE(ItemIndex(form->RadioGroup2), 0);
        QCOMPARE(ItemIndex(form->RadioGroup3), 1);
        // The list is docked to the page's left edge over its full height.
        QCOMPARE(form->FileListBox->geometry(), QRect(0, 0, 280, form->TabSheet1->height()));

        const QRect screen = form->screen()->availableGeometry();
        // QRect::center works in whole pixels, so an odd amount of space left over can move the
        // centre by one. That is why one pixel either way is accepted.
        QVERIFY2(qAbs(form->frameGeometry().center().x() - screen.center().x()) <= 1, "not centred");
        QVERIFY2(qAbs(form->frameGeometry().center().y() - screen.center().y()) <= 1, "not centred");
    }

    // Checks the component as the form has configured it, before any click. Several later tests
    // take these values as their starting point, above all bmIncremental with the archive flag on.
    void componentGetsItsStoredSettings() {
        TStowpak* s = form->Stowpak1;
        QCOMPARE(s->Version(), std::string("1.30"));
        QCOMPARE(s->BackupMode(), bmIncremental);
        QCOMPARE(s->RestoreMode(), rmAll);
        QCOMPARE(s->MaxSize(), 0);
        QVERIFY(s->SetArchiveFlag());
        QVERIFY(!s->RestoreFullPath());
        QVERIFY(!s->SaveFileID());
        QCOMPARE(s->BackupTitle(), std::string());
        QVERIFY(s->OnProgress);
        QVERIFY(s->OnRestoreFile);
        QVERIFY(!s->OnNeedDisk);  // the component's own disk prompt applies

        // The bindings reach the form's handlers.
        bool go = true;
        // Calls the handler directly, as the component does during a backup, so the binding is
        // tested without running one. The name must reach the label and the 42 must reach the bar.
        s->OnProgress(s, "bound", 42, go);
        QCOMPARE(form->Label1->text(), QStringLiteral("bound"));
        QCOMPARE(form->ProgressBar1->value(), 42);
    }

    // A row lists the expected stops from the page's first control onwards. A radio group appears
    // through its checked button, so the third group is represented by RadioGroup3Item1, the
    // button checked at start-up.
    void tabOrder_data() {
        QTest::addColumn<int>("page");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("Backup") << 0 << QStringList{"FileListBox",      "Button1", "Button2",   "Button4",
                                                    "RadioGroup1Item0", "Edit1",   "BtnCancel", "Button5"};
        QTest::newRow("Restore") << 1
                                 << QStringList{"Button3",           "Button6", "FileListBox1",     "DriveComboBox1",
                                                "DirectoryListBox1", "Edit2",   "RadioGroup2Item0", "RadioGroup3Item1"};
    }
    void tabOrder() {
        QFETCH(int, page);
        QFETCH(QStringList, order);
        // Walk the focus chain from the page's first control, keeping the
        // controls of this page that Tab stops at (in a radio group, only
        // the checked button).
        QWidget* sheet = form->PageControl1->widget(page);
        QWidget* start = sheet->findChild<QWidget*>(order.first());
        QStringList walked;
        QWidget* w = start;
        // The focus chain is a ring through the whole window, so the walk ends when it meets its
        // first control again. It passes through the other page and the status strip on the way,
        // and the ancestor test drops those.
        do {
            auto* radio = qobject_cast<QRadioButton*>(w);
            if (sheet->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && (!radio || radio->isChecked())) {
                walked << w->objectName();
            }
            w = w->nextInFocusChain();
        } while (w != start);
        QCOMPARE(walked, order);
    }

    // Every caption must fit its control in the font the window uses.
    void textsFitTheirControls() {
        for (int page = 0; page < form->PageControl1->count(); ++page) {
            // The page must be the current one before its controls are measured, because a page
            // that has not been shown may not have its final layout yet.
            form->PageControl1->setCurrentIndex(page);
            QWidget* sheet = form->PageControl1->widget(page);
            for (QWidget* w : form->findChildren<QWidget*>()) {
                // Controls of the page shown (laid out now) and of the status strip.
                if (!sheet->isAncestorOf(w) && !form->Panel1->isAncestorOf(w)) continue;
                QString text;
                int room = 0;
                const QFontMetrics fm(w->font());
                if (auto* b = qobject_cast<QPushButton*>(w)) {
                    text = b->text();
                    // The caption may not use the button's full width: a button 75 pixels wide,
                    // for example, has room for 67 pixels of text.
                    room = b->width() - 8;
                } else if (auto* r = qobject_cast<QRadioButton*>(w)) {
                    text = r->text();
                    // The indicator and the gap beside it come from the style in use, so the check
                    // stays right when another style draws larger radio buttons.
                    room = r->width() - r->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, r) -
                           r->style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, r);
                } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
                    text = g->title();
                    room = g->width() - 12;
                } else if (auto* l = qobject_cast<QLabel*>(w)) {
                    text = l->text();
                    room = l->width();
                    // Labels are checked for height as well as width, since a line of text that is
                    // too tall would be cut at the bottom. One pixel of excess is tolerated.
                    QVERIFY2(fm.height() <= l->height() + 1, qPrintable(l->objectName() + " too low"));
                } else {
                    // Lists, edits and other widgets without a caption are passed over.
                    continue;
                }
                QVERIFY2(fm.horizontalAdvance(text) <= room, qPrintable(QStringLiteral("%1: \"%2\" needs %3 px, has %4")
                                                                            .arg(w->objectName(), text)
                                                                            .arg(fm.horizontalAdvance(text))
                                                                            .arg(room)));
            }
        }
        form->PageControl1->setCurrentIndex(0);
    }

    // --- Start-up ---

    void startUpFailureEndsWithTheReport_data() {
        // The row decides which of the two callbacks given to RunProgram throws: the first, which
        // stands for initialising the units, or the second, which creates the form.
        QTest::addColumn<bool>("unitsFail");
        QTest::newRow("codec table") << true;
        QTest::newRow("form creation") << false;
    }
    void startUpFailureEndsWithTheReport() {
        QFETCH(bool, unitsFail);
        form.reset();  // this test brings up its own window (or none)
        bool formCreated = false;
        ModalScript script;
        // The step is queued before RunProgram starts, because the report is modal and would
        // otherwise hold the call until someone answered it.
        script.Then(ModalScript::Press("OK"));
        int argc = 1;
        char name[] = "Project1";
        char* argv[] = {name, nullptr};
        // The first callback must finish before the second is called. When it throws, RunProgram
        // has to show the report and return 1 without ever asking for a form.
        const int result = RunProgram(
            argc, argv,
            [&] {
                if (unitsFail) throw ELzrw1KHCompressor();
            },
            [&]() -> TForm1* {
                formCreated = true;
                throw Exception("Cannot create the window");
            });
        QCOMPARE(result, 1);
        // With unitsFail true the form callback must not have run, and with unitsFail false it
        // must have run, because it is the one that throws.
        QCOMPARE(formCreated, !unitsFail);
        QCOMPARE(script.Seen().size(), 1);
        const SeenModal& report = script.Seen().first();
        QCOMPARE(report.objectName, QStringLiteral("ErrorBox"));
        QCOMPARE(report.title, ApplicationTitle());
        // The first message already ends with a full stop and is shown as it is. The second is
        // thrown without one and gains it in the report.
        QCOMPARE(report.text, unitsFail ? QStringLiteral("LZRW1KH : no memory for HASH table.")
                                        : QStringLiteral("Cannot create the window."));
        QCOMPARE(Form1, nullptr);
    }

    void programRunsUntilCancelClosesTheWindow() {
        form.reset();
        int argc = 1;
        char name[] = "Project1";
        char* argv[] = {name, nullptr};
        bool shown = false;
        // Queued before RunProgram, this fires once the program's event loop runs. By then the
        // global Form1 should be set and visible, and the click on BtnCancel is what ends the
        // loop.
        QTimer::singleShot(0, [&] {
            shown = Form1 && Form1->isVisible();
            if (Form1) Form1->BtnCancel->click();
        });
        const int result = RunProgram(
            argc, argv, [] {}, [] { return new TForm1; });
        QCOMPARE(result, 0);
        QVERIFY(shown);
        // The global must be cleared when the program ends, so that nothing reaches the destroyed
        // form through it.
        QCOMPARE(Form1, nullptr);
    }

    // Without a display Qt would abort the program; it ends with one line
    // on standard error instead, and the result 1.
    void startWithoutADisplay_data() {
        QTest::addColumn<QString>("display");  // empty: no DISPLAY at all
        QTest::addColumn<QString>("reason");
        QTest::newRow("no DISPLAY") << ""
                                    << "DISPLAY is not set";
        QTest::newRow("no server there") << ":31999"
                                         << "could not connect to display :31999";
    }
    void startWithoutADisplay() {
        QFETCH(QString, display);
        QFETCH(QString, reason);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // DISPLAY is removed first and put back only for a row that names one, so the first row
        // runs with the variable missing and not merely empty.
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        // Naming the platform plugin keeps Qt from choosing another one that could start without
        // an X server, and with WAYLAND_DISPLAY gone there is no second display to fall back on.
        env.insert("QT_QPA_PLATFORM", "xcb");
        if (!display.isEmpty()) env.insert("DISPLAY", display);
        QProcess program;
        program.setProcessEnvironment(env);
        // The real program runs as a process of its own, since this test process already has a
        // working display connection and the program under test is expected to exit.
        program.start(QStringLiteral(STOWPAK_DEMO_PROGRAM), {});
        QVERIFY(program.waitForFinished(30000));
        // Tells a regular exit from an abort: a program killed by a signal reports CrashExit, and
        // its exit code would then mean nothing.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        // The whole output is compared, so a further line from Qt or from the program would fail
        // the test as well.
        QCOMPARE(QString::fromLocal8Bit(program.readAllStandardError()),
                 "stowpak demo: cannot open a display: " + reason + "\n");
    }

    // --- The default report ---

    void reportAddsAFullStop_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("without") << "Cannot read archive"
                                 << "Cannot read archive.";
        QTest::newRow("with") << "Stream read error."
                              << "Stream read error.";
        // Only a full stop counts as an ending. The question mark stays and a full stop follows
        // it, giving "?." at the end.
        QTest::newRow("other ending") << "Cannot open file /x/y?"
                                      << "Cannot open file /x/y?.";
    }
    void reportAddsAFullStop() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(ReportText(message), shown);
    }

    // Follows an exception from the component through the form to the error box. The expected text
    // holds a backslash and the letter n where the name has its newline, and its second line ends
    // without an added full stop. The checks after the box make sure that the failure left the
    // busy state cleared and the list of names intact.
    void exceptionFromBackupIsReportedAndTheWindowGoesOn() {
        // An archive name that is a folder cannot be created: Backup raises.
        // The name holds a newline, which the box shows escaped.
        const QString archive = Path("ta\nken.bck");
        QVERIFY(QDir().mkdir(archive));
        WriteFile(Path("one.txt"), "one");
        form->FileListBox->addItem(Path("one.txt"));
        AnswerSaveDialogWith({archive});

        ModalScript script;
        script.Then(ModalScript::Press("OK"));
        form->Button2->click();
        QCOMPARE(script.Seen().size(), 1);  // the report, and no result box
        QCOMPARE(script.Seen()[0].objectName, QStringLiteral("ErrorBox"));
        QCOMPARE(script.Seen()[0].title, ApplicationTitle());
        QCOMPARE(script.Seen()[0].icon, int(QMessageBox::Critical));
        QVERIFY(script.Seen()[0].centred);
        // The component's fixed words, then which file and why.
        QCOMPARE(script.Seen()[0].text,
                 "Cannot write to archive.\nCannot create file " + Path("ta\\nken.bck") + ": Is a directory");
        QVERIFY(script.Unexpected().isEmpty());

        // The window goes on as it was.
        QVERIFY(form->isVisible());
        QVERIFY(!form->Stowpak1->IsBusy());
        QCOMPARE(ListedNames(), QStringList{Path("one.txt")});
        // Clearing the list is a simple sign that the form still answers clicks after the report.
        form->Button5->click();
        QCOMPARE(form->FileListBox->count(), 0);
    }

    // --- "create archive !" ---

    void createArchiveWithEmptyList() {
        // The 77 is a marker. With an empty list the click must stop at the message before it
        // writes any setting, so the marker has to survive, and so does bmIncremental although the
        // page shows bmAll.
        form->Stowpak1->SetMaxSize(77);
        ModalScript script;
        script.Then(ModalScript::Press("OK"));
        form->Button2->click();
        QCOMPARE(script.Seen().size(), 1);
        const SeenModal& box = script.Seen().first();
        QCOMPARE(box.objectName, QStringLiteral("InformationBox"));
        QCOMPARE(box.title, ApplicationTitle());
        QCOMPARE(box.text, QStringLiteral("No files added"));
        QCOMPARE(box.icon, int(QMessageBox::NoIcon));
        QCOMPARE(box.buttons, QStringList{"OK"});
        QVERIFY(box.centred);
        QVERIFY(script.Unexpected().isEmpty());
        QCOMPARE(form->Stowpak1->MaxSize(), 77);
        QCOMPARE(form->Stowpak1->BackupMode(), bmIncremental);
    }

    void cancellingTheSaveDialogChangesNothing() {
        // The list needs an entry, or the click would stop at "No files added" and never reach the
        // dialog. Limit, title and mode are then made to differ between page and component, so a
        // setting written too early would show.
        form->FileListBox->addItem(Path("a.txt"));
        form->Stowpak1->SetMaxSize(1234);
        form->Stowpak1->SetBackupTitle("before");
        form->Edit1->setText("after");
        form->RadioGroup1Item0->setChecked(true);  // bmAll; the component holds bmIncremental
        ModalScript script;
        script.Then(ModalScript::CancelDialog());
        form->Button2->click();
        QCOMPARE(script.Seen().size(), 1);
        QCOMPARE(script.Seen()[0].objectName, QStringLiteral("SaveDialog"));
        QVERIFY(script.Unexpected().isEmpty());
        QCOMPARE(form->Stowpak1->MaxSize(), 1234);
        QCOMPARE(form->Stowpak1->BackupTitle(), std::string("before"));
        QCOMPARE(form->Stowpak1->BackupMode(), bmIncremental);
    }

    // The save dialog does not ask before an existing file is chosen: the
    // user picked it to be the archive, and the backup replaces it.
    void choosingAnExistingArchiveReplacesIt() {
        WriteFile(Path("fresh.txt"), "older data");
        // A separate component makes the older archive, so the form under test has no earlier
        // operation behind it.
        TStowpak maker;
        QVERIFY(maker.Backup({QFile::encodeName(Path("fresh.txt")).toStdString()},
                             QFile::encodeName(Path("old.bck")).toStdString()));
        const QByteArray older = ReadFile(Path("old.bck"));
        WriteFile(Path("fresh.txt"), "fresh data");
        form->FileListBox->addItem(Path("fresh.txt"));
        ModalScript script;
        script.Then(ModalScript::ChooseFiles({Path("old.bck")})).Then(ModalScript::Press("OK"));
        form->Button2->click();
        QVERIFY(script.Unexpected().isEmpty());
        // The save dialog and the result box are the two expected. A question about replacing the
        // file would be a third modal widget and would change the count.
        QCOMPARE(script.Seen().size(), 2);
        QCOMPARE(script.Seen()[1].text, QStringLiteral("Backup sucessful"));
        // Only the fact of replacement is checked here. The comparison of stored bytes with the
        // source files is left to backupStoresTheFilesByteForByte.
        QVERIFY(ReadFile(Path("old.bck")) != older);
    }

    // A name typed into a file dialog opens its completion list; Enter
    // closes the dialog, and the list must go with it rather than stay over
    // the main window.
    void completionListClosesWithItsDialog_data() {
        QTest::addColumn<bool>("save");
        QTest::newRow("add file(s)") << false;
        QTest::newRow("create archive !") << true;
    }
    void completionListClosesWithItsDialog() {
        QFETCH(bool, save);
        WriteFile(Path("week1.bck"), "");
        WriteFile(Path("week2.bck"), "");
        WriteFile(Path("data.txt"), NoisyBytes(4 * 32773, 8));
        if (save) form->FileListBox->addItem(Path("data.txt"));
        // A QPointer turns null if the completer's list is destroyed along with the dialog, so the
        // later looks at it cannot touch a deleted widget.
        QPointer<QWidget> popup;
        bool popupShown = false;
        bool shownDuringBackup = false;
        // Looks at the list from inside the operation. A check after the click alone would miss a
        // list that stayed over the window during the backup and closed at its end.
        if (save) DuringOperation(*form, [&] { shownDuringBackup = popup && popup->isVisible(); });
        ModalScript script;
        // This step is written out because the list opens only for real typing. ChooseFiles sets
        // the text with signals blocked, which would never bring up the completer.
        script.Then([&](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            dialog->activateWindow();  // the list opens for the window with the focus
            QVERIFY(QTest::qWaitForWindowActive(dialog, 20000));
            dialog->setDirectory(dir->path());
            // Names complete once the dialog has read the folder.
            auto* view = dialog->findChild<QAbstractItemView*>(QStringLiteral("listView"));
            // The dialog's model reads the folder in the background, so the step waits until both
            // week files can be present before it types.
            QTRY_VERIFY(view->model()->rowCount(view->rootIndex()) >= 2);
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            edit->setFocus();
            // Typing "week" matches both files, so the list has something to offer. The keys that
            // follow complete the name to week1.bck, and Return accepts the dialog while its list
            // is in use.
            QTest::keyClicks(edit, "week");
            popup = edit->completer()->popup();
            QTRY_VERIFY(popup->isVisible());
            popupShown = true;
            QTest::keyClicks(edit, "1.bck");
            QTest::keyClick(edit, Qt::Key_Return);
        });
        if (save) script.Then(ModalScript::Press("OK"));
        (save ? form->Button2 : form->Button1)->click();
        // A check that fails inside the step leaves only the step, so this flag tells the test
        // body that the list really was open. Without it the final check could pass for a list
        // that never appeared.
        QVERIFY(popupShown);
        QCOMPARE(script.Unexpected(), QStringList{});
        QVERIFY(script.Finished());
        if (!save) QCOMPARE(ListedNames(), QStringList{Path("week1.bck")});
        QVERIFY(popup && !popup->isVisible());
        QVERIFY(!shownDuringBackup);
    }

    void saveDialogIsSetUpForArchives() {
        QFileDialog* d = form->SaveDialog;
        QCOMPARE(d->acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(d->nameFilters(), QStringList{"Backup archives (*.bck)"});
        QCOMPARE(d->defaultSuffix(), QStringLiteral("bck"));
        // ExistingFiles lets the user choose several names at once, which adding files to the list
        // depends on.
        QCOMPARE(form->OpenDialog->fileMode(), QFileDialog::ExistingFiles);
        QVERIFY(form->OpenDialog->nameFilters().size() <= 1);  // no filter of its own
    }

    // Only the first character counts, in either case. The chosen name then
    // goes to Backup, whatever it raises or returns.
    void floppyRule_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("maxSize");
        QTest::newRow("A:") << "A:\\week.bck" << 1400000;
        QTest::newRow("a:") << "a:\\week.bck" << 1400000;
        // A relative name that happens to begin with A falls under the rule too, since no colon is
        // looked for.
        QTest::newRow("A relative name") << "Archive.bck" << 1400000;
        QTest::newRow("B:") << "B:\\week.bck" << 0;
        // The first character is a backslash, so the folder named a further on has no effect. The
        // same holds for the slash in the row below.
        QTest::newRow("network") << "\\\\server\\a\\week.bck" << 0;
        QTest::newRow("absolute") << "/a/week.bck" << 0;
    }
    // Backslashes are ordinary characters in Linux file names, so "A:\week.bck" is one relative
    // name and not a drive with a path. The test therefore changes the current folder for the time
    // of the click. Whether the backup succeeds does not matter here: the last step presses OK on
    // whichever box ends it.
    void floppyRule() {
        QFETCH(QString, name);
        QFETCH(int, maxSize);
        const QString before = QDir::currentPath();
        QDir::setCurrent(dir->path());  // relative names land in the scratch folder
        WriteFile(Path("f.txt"), "floppy");
        form->FileListBox->addItem(Path("f.txt"));
        // Starts the limit at a value other than the expected one: 999 where 0 must result, and 0
        // where 1400000 must. A limit left untouched then fails in each row.
        form->Stowpak1->SetMaxSize(maxSize == 0 ? 999 : 0);
        AnswerSaveDialogWith({name});

        ModalScript script;
        // Rows under the floppy rule show a message of their own before the backup, so they need
        // one step more. If that message failed to appear, this step would be spent on the result
        // box and Finished would report a step left over.
        if (maxSize) {
            script.Then(ModalScript::Do(
                [&](QWidget*) {
                    // The limit is set once the box is closed.
                    QCOMPARE(form->Stowpak1->MaxSize(), 0);
                },
                "OK"));
        }
        script.Then(ModalScript::Press("OK"));  // the backup's own result or report
        form->Button2->click();
        // The old folder is restored before the checks below, because a failing check leaves the
        // function at once and the process would stay in a folder that cleanup removes.
        QDir::setCurrent(before);

        QCOMPARE(form->Stowpak1->MaxSize(), maxSize);
        QVERIFY(script.Finished());
        if (maxSize) {
            QCOMPARE(script.Seen()[0].objectName, QStringLiteral("InformationBox"));
            QCOMPARE(script.Seen()[0].text,
                     QStringLiteral("Drive A indicates a floppy drive - please a new empty disk"));
        }
        QVERIFY(script.Unexpected().isEmpty());
    }

    void settingsAreWrittenBeforeTheBackup_data() {
        // The mode column is both the index of the radio button and the value of the component's
        // mode: 0 for bmAll and 1 for bmIncremental. The empty title makes sure that it is written
        // as it is and not replaced by a default.
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("mode");
        QTest::newRow("empty title, bmAll") << "" << 0;
        QTest::newRow("typed title, bmIncremental") << "Weekly" << 1;
    }
    void settingsAreWrittenBeforeTheBackup() {
        QFETCH(QString, title);
        QFETCH(int, mode);
        WriteFile(Path("s.txt"), "settings");
        form->FileListBox->addItem(Path("s.txt"));
        form->Edit1->setText(title);
        (mode ? form->RadioGroup1Item1 : form->RadioGroup1Item0)->setChecked(true);
        // The mode is set before the flag, because the component starts as incremental with the
        // flag on. With bmAll and a cleared flag as the starting point, the click has to bring
        // about the final state: row 1 ends with the flag on, row 0 leaves it off.
        form->Stowpak1->SetBackupMode(bmAll);
        form->Stowpak1->SetSetArchiveFlag(false);
        AnswerSaveDialogWith({Path("s.bck")});
        ModalScript script;
        script.Then(ModalScript::Press("OK"));
        form->Button2->click();
        QCOMPARE(form->Stowpak1->BackupTitle(), title.toStdString());
        QCOMPARE(int(form->Stowpak1->BackupMode()), mode);
        // Through the setter: switching to incremental switches the flag on,
        // bmAll leaves it alone.
        QCOMPARE(form->Stowpak1->SetArchiveFlag(), mode == 1);
    }

    // --- The list of names ---

    void addFilesKeepsNamesExactly() {
        // Two of the names differ only in case, and the file system keeps them as two files, so
        // the list must do the same.
        const QString upper = Path("Data.TXT"), lower = Path("data.txt"), other = Path("other.bin");
        WriteFile(upper, "upper");
        WriteFile(lower, "lower");
        WriteFile(other, "other");
        // An entry typed through "add with wildcards" in another case.
        form->FileListBox->addItem(Path("OTHER.BIN"));

        ModalScript script;
        script.Then(ModalScript::ChooseFiles({upper, lower}));
        form->Button1->click();
        QCOMPARE(ListedNames(), (QStringList{Path("OTHER.BIN"), upper, lower}));

        // Chosen again, with one new name: only the new one is added.
        script.Then(ModalScript::ChooseFiles({lower, other}));
        // One script serves several clicks: steps are added just before each click, and Seen
        // collects the widgets of all of them in order. Of the two names chosen here, data.txt is
        // already listed and is left out, while other.bin counts as new beside OTHER.BIN.
        form->Button1->click();
        QCOMPARE(ListedNames(), (QStringList{Path("OTHER.BIN"), upper, lower, other}));
        QCOMPARE(script.Seen()[0].objectName, QStringLiteral("OpenDialog"));

        // Cancelled: nothing changes.
        script.Then(ModalScript::CancelDialog());
        form->Button1->click();
        QCOMPARE(form->FileListBox->count(), 4);
        QVERIFY(script.Unexpected().isEmpty());
    }

    void wildcards() {
        // The box offers the folder of the running program with a mask. For this test that is the
        // folder of the test executable, so the expected text is built at run time.
        const QString offered = QCoreApplication::applicationDirPath() + "/*.*";
        ModalScript script;
        script.Then(ModalScript::Press("OK"));
        form->Button4->click();
        QCOMPARE(script.Seen().size(), 1);
        const SeenModal& box = script.Seen()[0];
        QCOMPARE(box.objectName, QStringLiteral("InputBox"));
        QCOMPARE(box.title, QStringLiteral("Add files with wildcards"));
        QCOMPARE(box.text, QStringLiteral("Enter path + file mask"));
        QCOMPARE(box.value, offered);
        // The offered text opens selected, so that the first key typed replaces it.
        QVERIFY(box.valueSelected);
        QCOMPARE(box.defaultButton, QStringLiteral("OK"));
        QVERIFY(box.centred);

        // The same text again gives a second equal entry; an empty text an
        // empty entry; Escape adds nothing.
        script.Then(ModalScript::Press("OK"));
        form->Button4->click();
        script.Then(ModalScript::Type(""));
        form->Button4->click();
        script.Then(ModalScript::Key(Qt::Key_Escape));
        form->Button4->click();
        // The mask is entered in mixed case and must come back unchanged, without being looked up
        // on disk first.
        script.Then(ModalScript::Type("/srv/Data/*.TXT"));
        form->Button4->click();
        // Five boxes leave four entries: the offered text twice, the empty one and the typed mask,
        // while the one ended by Escape leaves nothing.
        QCOMPARE(ListedNames(), (QStringList{offered, offered, "", "/srv/Data/*.TXT"}));
        QVERIFY(script.Unexpected().isEmpty());
    }

    // The user types at most 255 characters into the box; a longer value
    // (a stored path) is shown whole, comes back unchanged on OK, and may
    // be edited freely as long as it does not grow past the length it had.
    // A keystroke or paste refused beeps and says so under the edit.
    void inputBoxLimitsWhatIsTyped_data() {
        // The limit behind the rows is 255 characters or the length the value had when the box
        // opened, whichever is greater. The message names the limit that applied, and mentions the
        // original length only when that is the one above 255.
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("from");      // where the edit starts; -1 at the end
        QTest::addColumn<int>("length");    // characters selected there
        QTest::addColumn<QString>("keys");  // typed; '\b' is Backspace
        QTest::addColumn<bool>("paste");    // the keys pasted at once instead
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("refused");  // the box's message; "" for none
        const QString x300(300, 'x'), v250(250, 'v');
        // The path before the run of n has 14 characters, which with 261 more makes 275. Position
        // 10 is the s of src, so selecting 3 characters takes the folder name and selecting 4
        // takes its slash as well.
        const QString stored = "/home/ann/src/" + QString(261, 'n');  // 275 characters
        const QString wider = QStringLiteral("At most 275 characters, as many as it had");
        QTest::newRow("long value, OK") << x300 << -1 << 0 << "" << false << x300 << "";
        QTest::newRow("long value, more typed")
            << x300 << -1 << 0 << "yz" << false << x300 << "At most 300 characters, as many as it had";
        // Typing the first letter replaces the selected three, which leaves 273 characters, and
        // the other two bring the value back to 275. Nothing is refused, so no message is
        // expected.
        QTest::newRow("long value, a folder replaced by as many")
            << stored << 10 << 3 << "out" << false << "/home/ann/out/" + QString(261, 'n') << "";
        // After "out" the value is full again at 275. Backspace makes room for one character,
        // which the b takes, so the a and the k are refused and the folder reads oub.
        QTest::newRow("long value, one deleted and three typed")
            << stored << 10 << 3 << "out\bbak" << false << "/home/ann/oub/" + QString(261, 'n') << wider;
        // Removing "src/" leaves 271 characters. The four keys a, slash, b and slash fill it up to
        // 275, and the final c is refused.
        QTest::newRow("long value, shortened and typed up to its length")
            << stored << 10 << 4 << "a/b/c" << false << "/home/ann/a/b/" + QString(261, 'n') << wider;
        QTest::newRow("typed past 255") << "" << -1 << 0 << x300 << false << QString(255, 'x')
                                        << "At most 255 characters";
        // There is room for five of the eight letters, so abcde goes in and the other three are
        // refused.
        QTest::newRow("typed up to 255") << v250 << -1 << 0 << "abcdefgh" << false << v250 + "abcde"
                                         << "At most 255 characters";
        // Keys typed at the start push the old text along but must not push its end out: the first
        // five go in and the 250 characters behind them stay whole.
        QTest::newRow("typed at the start")
            << v250 << 0 << 0 << "abcdefg" << false << "abcde" + v250 << "At most 255 characters";
        // A paste that is too long is cut and not refused as a whole: five of its ten characters
        // fit. The message appears all the same.
        QTest::newRow("pasted past 255") << v250 << -1 << 0 << "0123456789" << true << v250 + "01234"
                                         << "At most 255 characters";
    }
    void inputBoxLimitsWhatIsTyped() {
        QFETCH(QString, value);
        QFETCH(int, from);
        QFETCH(int, length);
        QFETCH(QString, keys);
        QFETCH(bool, paste);
        QFETCH(QString, result);
        QFETCH(QString, refused);
        QString shown;
        ModalScript script;
        script.Then(ModalScript::Do(
            [&](QWidget* box) {
                auto* edit = box->findChild<QLineEdit*>(QStringLiteral("InputBoxEdit"));
                // A negative start puts the cursor behind the last character with nothing
                // selected. Otherwise a length of 0 only places the cursor, and a greater one
                // selects the text that the first key will replace.
                if (from < 0) {
                    edit->end(false);
                } else {
                    edit->setSelection(from, length);
                }
                if (paste) {
                    // QLineEdit::insert puts the whole text in at once, replacing a selection,
                    // which is how a paste arrives.
                    edit->insert(keys);
                } else {
                    // Keys are sent singly so that Backspace can stand among them and each letter
                    // meets the limit by itself.
                    for (const QChar c : keys) {
                        if (c == '\b') {
                            QTest::keyClick(edit, Qt::Key_Backspace);
                        } else {
                            QTest::keyClicks(edit, QString(c));
                        }
                    }
                }
                auto* message = box->findChild<QLabel*>(QStringLiteral("InputBoxMessage"));
                // Read while the box is still open. If the message stays hidden, shown remains
                // empty and matches the rows that expect no refusal.
                if (!message->isHidden()) shown = message->text();
            },
            "OK"));
        // InputQuery writes the answer back into value, so the text it was given has to be copied
        // for the comparison afterwards.
        const QString given = value;
        QVERIFY(InputQuery(form.get(), "c", "p", value));
        QCOMPARE(script.Seen()[0].value, given);  // shown whole
        QCOMPARE(value, result);
        QCOMPARE(shown, refused);

        // Closing the box counts as cancelling: InputQuery returns false and must leave the
        // caller's string alone.
        script.Then(ModalScript::CloseBox());
        QString kept = "kept";
        QVERIFY(!InputQuery(form.get(), "c", "p", kept));
        QCOMPARE(kept, QStringLiteral("kept"));
    }

    // A name with a newline is one line in the list and in the status
    // strip, escaped as the command line shows it, and is backed up under
    // its very bytes.
    void namesWithControlCharactersShowEscaped() {
        // The two names take the same way through list, strip and archive, so the plain one serves
        // as the measure for the one with a newline.
        const QString lines = Path("two\nlines.txt"), plain = Path("plain.txt");
        WriteFile(lines, "two lines");
        WriteFile(plain, "plain");
        form->OpenDialog = new FixedChoice(form.get(), {lines, plain});
        form->Button1->click();
        QCOMPARE(ListedNames(), (QStringList{lines, plain}));
        QCOMPARE(DrawnText(form->FileListBox, 0), Path("two\\nlines.txt"));
        // A newline drawn as such would make the first row taller than the second. Equal heights
        // show that it takes up one line.
        QCOMPARE(form->FileListBox->visualItemRect(form->FileListBox->item(0)).height(),
                 form->FileListBox->visualItemRect(form->FileListBox->item(1)).height());

        bool go = true;
        // The status strip is filled by a progress event and not by the list, so its escaping has
        // to be checked on its own.
        form->Stowpak1->OnProgress(form->Stowpak1, lines.toStdString(), 40, go);
        QCOMPARE(form->Label1->text(), Path("two\\nlines.txt"));

        AnswerSaveDialogWith({Path("lines.bck")});
        ModalScript script;
        script.Then(ModalScript::Press("OK"));
        form->Button2->click();
        QCOMPARE(script.Seen()[0].text, QStringLiteral("Backup sucessful"));
        // The archive must hold the name with its real newline. The escaped form is for display
        // and must not find its way into stored names.
        QCOMPARE(ReadArchive(Path("lines.bck")).order, (QStringList{lines, plain}));
    }

    void clearFiles() {
        form->FileListBox->addItems({"a", "b", "c"});
        form->Button5->click();
        QCOMPARE(form->FileListBox->count(), 0);
    }

    // --- "Cancel" and closing ---

    void cancelWhileIdleClosesTheWindow_data() {
        QTest::addColumn<QString>("button");
        QTest::newRow("Backup page") << "BtnCancel";
        QTest::newRow("Restore page") << "Button6";
    }
    void cancelWhileIdleClosesTheWindow() {
        QFETCH(QString, button);
        form->PageControl1->setCurrentIndex(button == "Button6" ? 1 : 0);
        ModalScript script;  // no question is asked
        form->findChild<QPushButton*>(button)->click();
        // The fixture still owns the form after it has closed, so the test can ask it about its
        // state.
        QVERIFY(form->isHidden());
        QVERIFY(script.Seen().isEmpty() && script.Unexpected().isEmpty());
    }

    void confirmationBox() {
        ModalScript script;
        // Escape has to act as the box's No and Return as its Yes, which ties the keys to the
        // default and escape buttons checked below.
        script.Then(ModalScript::Key(Qt::Key_Escape));
        QVERIFY(!Confirm(form.get(), "Sure"));
        script.Then(ModalScript::Key(Qt::Key_Return));
        QVERIFY(Confirm(form.get(), "Sure"));
        const SeenModal& box = script.Seen()[0];
        QCOMPARE(box.objectName, QStringLiteral("ConfirmBox"));
        QCOMPARE(box.title, QStringLiteral("Confirm"));
        QCOMPARE(box.icon, int(QMessageBox::Question));
        QCOMPARE(box.buttons, (QStringList{"&Yes", "&No"}));
        QCOMPARE(box.defaultButton, QStringLiteral("&Yes"));
        QCOMPARE(box.escapeButton, QStringLiteral("&No"));
        QVERIFY(box.centred);
    }

    // A window manager cuts a title that does not fit its bar; the boxes
    // are made wide enough for theirs, whatever their text.
    void boxesAreWideEnoughForTheirTitles_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("information") << "InformationBox";
        QTest::newRow("confirmation") << "ConfirmBox";
        QTest::newRow("per-file question") << "InputBox";
        QTest::newRow("error report") << "ErrorBox";
        QTest::newRow("disk prompt") << "DiskPromptBox";
    }
    void boxesAreWideEnoughForTheirTitles() {
        QFETCH(QString, kind);
        int width = 0;
        ModalScript script;
        script.Then([&](QWidget* box) {
            // The width is taken while the box is open, including the frame that the window
            // manager draws around it, since the title sits in that frame.
            width = box->frameGeometry().width();
            box->close();
        });
        // Each kind of box is opened through the function that shows it in the program, so the
        // width measured is the one a user gets. The answers are ignored, because the step closes
        // every box.
        if (kind == "InformationBox") {
            ShowInformation(form.get(), "No files added");
        } else if (kind == "ConfirmBox") {
            Confirm(form.get(), "Do you want to abort the operation");
        } else if (kind == "InputBox") {
            QString name = "/a";
            InputQuery(form.get(), "Do you want to restore this file?", "Enter path + file name to restore to", name);
        } else if (kind == "ErrorBox") {
            // Guarded turns the exception into the error report, which makes this the way to bring
            // up ErrorBox without a failing backup.
            Guarded(form.get(), [] { throw Exception("Cannot read archive"); });
        } else {
            form->Stowpak1->ui().InformationOkCancel("Information", "Please insert disk 2");
        }
        QCOMPARE(script.Seen().size(), 1);
        const SeenModal& box = script.Seen()[0];
        QCOMPARE(box.objectName, kind);
        QVERIFY2(width >= TitleBarWidth(box.title),
                 qPrintable(QStringLiteral("\"%1\" in %2 px").arg(box.title).arg(width)));
        // Room for more than the title's own letters: the bar's buttons.
        QFont bold = QFontDatabase::systemFont(QFontDatabase::TitleFont);
        // A title bar may draw its text in bold, so the demand on TitleBarWidth is measured with
        // bold letters and 100 pixels on top.
        bold.setBold(true);
        QVERIFY(TitleBarWidth(box.title) >= QFontMetrics(bold).horizontalAdvance(box.title) + 100);
    }

    void diskPromptBox_data() {
        QTest::addColumn<int>("how");  // 0 OK, 1 Escape, 2 close box
        // The answer is true only for OK. Leaving the prompt by Escape or through its frame must
        // both count as Cancel, so that a prompt that is dismissed is not taken for a disk that
        // was inserted.
        QTest::addColumn<bool>("answer");
        QTest::newRow("OK") << 0 << true;
        QTest::newRow("Escape") << 1 << false;
        QTest::newRow("close box") << 2 << false;
    }
    void diskPromptBox() {
        QFETCH(int, how);
        QFETCH(bool, answer);
        ModalScript script;
        script.Then(how == 0   ? ModalScript::Key(Qt::Key_Return)
                    : how == 1 ? ModalScript::Key(Qt::Key_Escape)
                               : ModalScript::CloseBox());
        QCOMPARE(form->Stowpak1->ui().InformationOkCancel("Information", "Please insert disk 2"), answer);
        const SeenModal& box = script.Seen()[0];
        QCOMPARE(box.objectName, QStringLiteral("DiskPromptBox"));
        QCOMPARE(box.title, QStringLiteral("Information"));
        QCOMPARE(box.text, QStringLiteral("Please insert disk 2"));
        QCOMPARE(box.icon, int(QMessageBox::Information));
        QCOMPARE(box.buttons, (QStringList{"OK", "Cancel"}));
        QCOMPARE(box.defaultButton, QStringLiteral("OK"));
        QCOMPARE(box.escapeButton, QStringLiteral("Cancel"));
        QVERIFY(box.centred);
    }

    // --- A real backup, driven from the window ---

    void backupStoresTheFilesByteForByte() {
        const QString big = Path("big.bin"), small = Path("small.txt"), empty = Path("empty");
        // The three files cover different sizes: 98324 bytes that compress poorly, a short text,
        // and a file with no bytes at all, which must still get its entry.
        WriteFile(big, NoisyBytes(3 * 32773 + 5, 1));
        WriteFile(small, "a few bytes\n");
        WriteFile(empty, "");
        SetMTime(small, 1000000000);  // 2001-09-09

        // The spy is connected before the backup starts, because the bar is hidden again at the
        // end and its changes could not be seen afterwards.
        QSignalSpy shown(form->ProgressBar1, &QProgressBar::valueChanged);
        ModalScript script;
        script.Then(ModalScript::ChooseFiles({big, small, empty}));
        form->Button1->click();
        form->Edit1->setText("Three files");
        // Steps are taken strictly in order, so the name for the save dialog has to be queued
        // ahead of the OK for the result box.
        script
            .Then(ModalScript::ChooseFiles({Path("week")}))  // the default suffix is added
            .Then(ModalScript::Press("OK"));
        form->Button2->click();

        QVERIFY(script.Unexpected().isEmpty());
        // The three are the open dialog, the save dialog and the result box.
        QCOMPARE(script.Seen().size(), 3);
        QCOMPARE(script.Seen()[2].text, QStringLiteral("Backup sucessful"));
        QVERIFY(!shown.isEmpty());  // the bar followed the chunks
        QVERIFY(form->ProgressBar1->isHidden());
        QCOMPARE(form->Label1->text(), QString());
        QCOMPARE(form->SaveDialog->FileName(), Path("week.bck"));
        QCOMPARE(form->FileListBox->count(), 3);  // the list stays for the next backup

        const ArchiveContents archive = ReadArchive(Path("week.bck"));
        QCOMPARE(archive.title, QStringLiteral("Three files"));
        QCOMPARE(archive.order, (QStringList{big, small, empty}));
        for (const QString& name : archive.order) {
            QCOMPARE(archive.files[name].data, ReadFile(name));
            // The archive holds times in DOS form, which counts in steps of two seconds. The
            // file's time is therefore converted the same way before the comparison, and the
            // stored value is not turned back into seconds.
            QCOMPARE(archive.files[name].dosTime, UnixToDosDateTime(MTime(name)));
        }
        QVERIFY(!HeldOpen(Path("week.bck")));
    }

    // The checksum file beside the archive follows the command line's
    // rules: a cancelled backup leaves what was there as it was, a new one
    // is named only once the backup completed, and one that cannot be put
    // in place is told after the result, the archive being complete.
    void checksumFileBesideTheArchive_data() {
        // These rows belong to checksumFileBesideTheArchive further down. The third differs from
        // the first only in the message and in the checksum file, since the archive itself must be
        // finished in both.
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<bool>("folderInTheWay");  // a folder holds the checksum file's name
        QTest::addColumn<QString>("result");       // "@" for the scratch folder
        QTest::newRow("completed") << false << false << "Backup sucessful";
        QTest::newRow("cancelled") << true << false << "Backup failed or aborted";
        QTest::newRow("its name taken by a folder")
            << false << true
            << "Backup sucessful\nCannot write checksum file @/week.bck.xxh128: Is a directory; "
               "the archive is complete, without its checksum file";
    }
    // Only an archive is replaced: a file of another kind chosen in the
    // dialog by a slip stays as it is, and the box says why.
    void aFileThatIsNoArchiveIsNotReplaced() {
        // The listed file is a valid one, so the refusal can come only from what the chosen target
        // already holds.
        WriteFile(Path("notes.txt"), "my notes, long enough to be no archive");
        WriteFile(Path("data.bin"), "data");
        form->FileListBox->addItems({Path("data.bin")});
        AnswerSaveDialogWith({Path("notes.txt")});
        ModalScript script;
        script.Then(ModalScript::Press("OK"));
        form->Button2->click();
        QVERIFY(script.Unexpected().isEmpty());
        QCOMPARE(script.Seen().last().text, Path("notes.txt") + " exists and is not a stowpak archive; not replaced");
        QCOMPARE(ReadFile(Path("notes.txt")), QByteArray("my notes, long enough to be no archive"));
    }

    // Nor does an incremental replace a full backup, as the command line
    // refuses it, by the same words; "bmAll" replaces it. The component
    // holds bmIncremental throughout, so the window must go by its choice.
    void anIncrementalDoesNotReplaceAFullBackup_data() {
        // The number is the index of the radio button: 1 chooses bmIncremental and must be
        // refused, 0 chooses bmAll and must go through.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("result");  // "@" for the scratch folder
        QTest::newRow("bmIncremental") << 1 << "@/full.bck holds a full backup; an incremental does not replace it";
        QTest::newRow("bmAll") << 0 << "Backup sucessful";
    }
    void anIncrementalDoesNotReplaceAFullBackup() {
        QFETCH(int, mode);
        QFETCH(QString, result);
        WriteFile(Path("data.bin"), "Sunday's data");
        TStowpak maker;
        QVERIFY(maker.Backup({QFile::encodeName(Path("data.bin")).toStdString()},
                             QFile::encodeName(Path("full.bck")).toStdString()));
        const QByteArray full = ReadFile(Path("full.bck"));
        // The catalogue beside the archive says which kind of backup it holds. The line "kind
        // full" is written by hand here, since the component that made the archive was not asked
        // for a catalogue.
        const QByteArray catalogue("stowpak catalogue 1\nkind full\ntitle Sunday\nstarted 1.000000000\n");
        WriteFile(Path("full.bck.files"), catalogue);
        WriteFile(Path("data.bin"), "Monday's data");
        form->FileListBox->addItem(Path("data.bin"));
        (mode ? form->RadioGroup1Item1 : form->RadioGroup1Item0)->setChecked(true);
        // Holds in both rows, so the component's own mode cannot tell them apart. Only the button
        // chosen on the page can lead to the different results.
        QCOMPARE(form->Stowpak1->BackupMode(), bmIncremental);
        AnswerSaveDialogWith({Path("full.bck")});
        ModalScript script;
        script.Then(ModalScript::Press("OK"));
        form->Button2->click();
        QVERIFY(script.Unexpected().isEmpty());
        QCOMPARE(script.Seen().size(), 1);
        QCOMPARE(script.Seen().last().objectName, QStringLiteral("InformationBox"));
        // The row's text is const and replace changes a string in place, so it works on a copy.
        QCOMPARE(script.Seen().last().text, QString(result).replace("@", dir->path()));
        if (mode == 0) {
            QCOMPARE(ReadArchive(Path("full.bck")).files[Path("data.bin")].data, QByteArray("Monday's data"));
            return;
        }
        // After a refusal both the archive and its catalogue must be the same to the byte.
        QCOMPARE(ReadFile(Path("full.bck")), full);
        QCOMPARE(ReadFile(Path("full.bck.files")), catalogue);
        // The listing includes hidden files, so a temporary file left behind by the refused backup
        // would show up as a fourth name.
        QCOMPARE(QDir(dir->path()).entryList(QDir::Hidden | QDir::Files | QDir::NoDotAndDotDot),
                 (QStringList{"data.bin", "full.bck", "full.bck.files"}));
    }

    void checksumFileBesideTheArchive() {
        QFETCH(bool, cancel);
        QFETCH(bool, folderInTheWay);
        QFETCH(QString, result);
        const QString sums = Path("week.bck.xxh128");
        // The catalogue beside it goes and comes by the same rules.
        const QByteArray olderCatalogue("stowpak catalogue 1\nkind full\ntitle older\nstarted 1.000000000\n");
        // An older catalogue and an older checksum file lie in place before the backup starts. The
        // cancelled row must find both unchanged, and the completed one must find them replaced.
        WriteFile(Path("week.bck.files"), olderCatalogue);
        if (folderInTheWay) {
            // A folder under the checksum file's name makes writing that file fail while the
            // archive can still be written.
            QVERIFY(QDir().mkdir(sums));
        } else {
            WriteFile(sums, "00000000000000000000000000000000  of/an/older/archive\n");
        }
        // The file is large so that the backup reports progress between 0 and 100. Without such an
        // event DuringOperation would not run its action and nothing would be cancelled.
        const QByteArray data = NoisyBytes(10 * 32773, 11);
        WriteFile(Path("data.bin"), data);
        WriteFile(Path("note.txt"), "a note");
        form->FileListBox->addItems({Path("data.bin"), Path("note.txt")});
        AnswerSaveDialogWith({Path("week.bck")});
        ModalScript script;
        if (cancel) {
            // The click arrives while the backup is running and brings up the question, so the
            // answer to it is queued ahead of the OK for the result.
            DuringOperation(*form, [&] { form->BtnCancel->click(); });
            script.Then(ModalScript::Press("&Yes"));
        }
        script.Then(ModalScript::Press("OK"));
        form->Button2->click();
        QVERIFY(script.Unexpected().isEmpty());
        QCOMPARE(script.Seen().last().text, QString(result).replace("@", dir->path()));
        if (cancel) {
            QCOMPARE(ReadFile(sums), QByteArray("00000000000000000000000000000000  of/an/older/archive\n"));
            QCOMPARE(ReadFile(Path("week.bck.files")), olderCatalogue);
            // Cancelling must not leave a partly written archive under the chosen name.
            QVERIFY(!QFileInfo::exists(Path("week.bck")));
            // Hidden files are listed as well, so a temporary file with stowpak- in its name would
            // be noticed.
            QVERIFY(
                QDir(dir->path()).entryList(QDir::Hidden | QDir::Files).filter(QStringLiteral("stowpak-")).isEmpty());
            return;
        }
        // Reached by both rows that complete, so the new catalogue has to be there even when the
        // checksum file could not be put in place.
        const std::optional<Catalogue> catalogue =
            ReadArchiveCatalogue(*Env::Default(), Path("week.bck").toStdString());
        QVERIFY(catalogue);
        QCOMPARE(catalogue->Entries.size(), std::size_t{2});
        QVERIFY(catalogue->Entries[0].Stored && catalogue->Entries[1].Stored);
        QCOMPARE(QString::fromStdString(catalogue->Entries[1].Name), Path("note.txt"));
        if (folderInTheWay) {
            // The folder in the way must still be there and must not have given way to a file.
            QCOMPARE(QFileInfo(sums).isFile(), false);
            return;
        }
        const std::vector<ChecksumLine> lines = ReadChecksumFile(*Env::Default(), sums.toStdString());
        QCOMPARE(lines.size(), std::size_t{2});
        const QByteArray contents[] = {data, "a note"};
        const QString names[] = {Path("data.bin"), Path("note.txt")};
        for (int i = 0; i < 2; ++i) {
            ContentHash hash;
            // The expected sum is worked out here from the bytes the test wrote, not from the
            // archive, so a wrong byte read by the backup would show as a difference.
            hash.Update(reinterpret_cast<const std::uint8_t*>(contents[i].constData()), contents[i].size());
            QCOMPARE(QString::fromStdString(lines[i].Hex), QString::fromStdString(hash.Hex()));
            // Dropping the first character takes away the leading slash: a file /tmp/x/note.txt is
            // listed as tmp/x/note.txt.
            QCOMPARE(QString::fromStdString(lines[i].Name), names[i].mid(1));  // as restore names it below its target
        }
    }

    void cancelDuringBackup_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("result");
        QTest::newRow("No") << "&No"
                            << "Backup sucessful";
        QTest::newRow("Yes") << "&Yes"
                             << "Backup failed or aborted";
    }
    void cancelDuringBackup() {
        // The click on BtnCancel is made from inside the backup, so the question opens while the
        // click on Button2 has not yet returned. The component must report itself busy during that
        // time, and whichever answer is given, it must end idle with the archive closed.
        QFETCH(QString, answer);
        QFETCH(QString, result);
        WriteFile(Path("long.bin"), NoisyBytes(10 * 32773, 2));
        form->FileListBox->addItem(Path("long.bin"));
        AnswerSaveDialogWith({Path("long.bck")});
        bool busyWhileAsked = false;
        DuringOperation(*form, [&] { form->BtnCancel->click(); });
        ModalScript script;
        // The busy state is noted before the answer is pressed, because a Yes would let the
        // operation end and the state could no longer be observed.
        script.Then(ModalScript::Do([&](QWidget*) { busyWhileAsked = form->Stowpak1->IsBusy(); }, answer))
            .Then(ModalScript::Press("OK"));
        form->Button2->click();

        QVERIFY(script.Unexpected().isEmpty());
        QCOMPARE(script.Seen().size(), 2);
        QCOMPARE(script.Seen()[0].objectName, QStringLiteral("ConfirmBox"));
        QCOMPARE(script.Seen()[0].text, QStringLiteral("Do you want to abort the operation"));
        QVERIFY(busyWhileAsked);
        QCOMPARE(script.Seen()[1].text, result);
        QVERIFY(form->isVisible());  // "Cancel" during an operation does not close
        QVERIFY(!form->Stowpak1->IsBusy());
        QVERIFY(!HeldOpen(Path("long.bck")));
        // Only the run answered with No has an archive to compare. The pause for the question must
        // not have changed what was stored.
        if (answer == "&No")
            QCOMPARE(ReadArchive(Path("long.bck")).files[Path("long.bin")].data, ReadFile(Path("long.bin")));
    }

    // A click on "create archive !" or "Restore !" while a backup runs
    // starts nothing: no dialog, no second operation, no box.
    void secondOperationIsRefused() {
        WriteFile(Path("long.bin"), NoisyBytes(10 * 32773, 3));
        form->FileListBox->addItem(Path("long.bin"));
        // The count of executions in the returned dialog shows whether the second click got as far
        // as asking for a name.
        auto* choice = AnswerSaveDialogWith({Path("first.bck")});
        DuringOperation(*form, [&] {
            form->Button2->click();
            form->Button3->click();
        });
        ModalScript script;
        script.Then(ModalScript::Press("OK"));
        form->Button2->click();

        QVERIFY(script.Unexpected().isEmpty());
        // One execution belongs to the click that started the backup. A second would mean that the
        // click made during the backup had been let through to the dialog.
        QCOMPARE(choice->executed, 1);
        QCOMPARE(script.Seen().size(), 1);
        QCOMPARE(script.Seen()[0].text, QStringLiteral("Backup sucessful"));
        QCOMPARE(ReadArchive(Path("first.bck")).files[Path("long.bin")].data, ReadFile(Path("long.bin")));
    }

    // The frame's close box during a backup asks what "Cancel" asks. Yes:
    // the backup is cancelled, returns with its files closed, and only then
    // the window closes, without a result box. No: the backup goes on.
    void closingDuringBackupAsks_data() {
        QTest::addColumn<QString>("answer");
        QTest::newRow("Yes") << "&Yes";
        QTest::newRow("No") << "&No";
    }
    void closingDuringBackupAsks() {
        QFETCH(QString, answer);
        const bool yes = answer == "&Yes";
        WriteFile(Path("long.bin"), NoisyBytes(10 * 32773, 4));
        form->FileListBox->addItem(Path("long.bin"));
        AnswerSaveDialogWith({Path("closed.bck")});
        bool stillShownAfterClose = false;
        // The close request arrives in the middle of the backup. Whatever the answer, close must
        // return with the window still visible and the component busy, because the form may go
        // only after the backup has returned.
        DuringOperation(*form, [&] {
            form->close();  // as the frame's close box does
            stillShownAfterClose = form->isVisible() && form->Stowpak1->IsBusy();
        });
        ModalScript script;
        script.Then(ModalScript::Press(answer));
        // A result box follows only when the backup goes on. For Yes no second step is queued, so
        // a result box would be recorded as unexpected.
        if (!yes) script.Then(ModalScript::Press("OK"));
        form->Button2->click();

        QVERIFY(stillShownAfterClose);
        QVERIFY(script.Unexpected().isEmpty());
        QCOMPARE(script.Seen().size(), yes ? 1 : 2);
        QCOMPARE(script.Seen()[0].objectName, QStringLiteral("ConfirmBox"));
        QCOMPARE(script.Seen()[0].text, QStringLiteral("Do you want to abort the operation"));
        // By the time the click returns, Yes must have led to a closed window, and No must have
        // left it open.
        QCOMPARE(form->isHidden(), yes);
        QVERIFY(!form->Stowpak1->IsBusy());
        QVERIFY(!HeldOpen(Path("closed.bck")));
        if (yes) {
            QVERIFY(!form->Stowpak1->ContinueFlag());  // it ended as cancelled
        } else {
            QCOMPARE(script.Seen()[1].text, QStringLiteral("Backup sucessful"));
            QCOMPARE(ReadArchive(Path("closed.bck")).files[Path("long.bin")].data, ReadFile(Path("long.bin")));
        }
    }

    // --- The status strip ---

    void progressEvents_data() {
        QTest::addColumn<QList<int>>("percents");
        QTest::addColumn<bool>("barShown");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("status");
        QTest::newRow("first event") << QList<int>{0} << true << 0 << "";
        QTest::newRow("half") << QList<int>{0, 50} << true << 50 << "file 50";
        // The event for 100 hides the bar without moving it, so the position stays at 50 from the
        // event before, and the label is emptied.
        QTest::newRow("end") << QList<int>{0, 50, 100} << false << 50 << "";
        // Any value from 100 up ends the display: 255 hides the bar, and its position remains at
        // the 0 of the first event.
        QTest::newRow("above 100") << QList<int>{0, 255} << false << 0 << "";
        // After an end the next event must show the bar again, as a second operation would, here
        // at 20.
        QTest::newRow("again after the end") << QList<int>{50, 100, 20} << true << 20 << "file 20";
    }
    void progressEvents() {
        QFETCH(QList<int>, percents);
        QFETCH(bool, barShown);
        QFETCH(int, position);
        QFETCH(QString, status);
        // Old text is put in first, so the rows that expect an empty label prove that the handler
        // clears it.
        form->Label1->setText("stale");
        for (int p : percents) {
            bool go = true;
            // The first event of a backup carries no file name.
            const std::string name = p == 0 ? "" : "file " + std::to_string(p);
            form->Stowpak1->OnProgress(form->Stowpak1, name, static_cast<TPercentage>(p), go);
            QVERIFY(go);  // the handler never touches the continue flag
        }
        QCOMPARE(!form->ProgressBar1->isHidden(), barShown);
        QCOMPARE(form->ProgressBar1->value(), position);
        QCOMPARE(form->Label1->text(), status);
    }

    // A deep path does not fit the status strip: its middle is left out so
    // that the file name shows; the label still holds the whole name.
    void statusTextKeepsTheFileNameInView() {
        QString deep = "/home";
        // Twelve folders, folder0 to folder11, make the path far wider than the strip.
        for (int i = 0; i < 12; ++i) deep += QStringLiteral("/folder%1").arg(i);
        deep += "/the-file-name.txt";
        bool go = true;
        form->Stowpak1->OnProgress(form->Stowpak1, deep.toStdString(), 40, go);
        auto* label = form->Label1;
        // text holds the full path and ShownText what is painted. Keeping them apart lets the
        // label shorten for display without losing the name.
        QCOMPARE(label->text(), deep);
        const QString shown = label->ShownText();
        QVERIFY2(shown.startsWith("/home/") && shown.endsWith("/the-file-name.txt") && shown.contains(QChar(0x2026)),
                 qPrintable(shown));
        // The shortened text is measured in the label's own font against its inner width, so
        // leaving out too little would fail as well.
        QVERIFY(label->fontMetrics().horizontalAdvance(shown) <= label->contentsRect().width());

        form->Stowpak1->OnProgress(form->Stowpak1, "/short.txt", 50, go);
        // A path that fits after one that did not must be shown whole, so the shortening has to be
        // worked out anew for each text.
        QCOMPARE(label->ShownText(), QStringLiteral("/short.txt"));
    }

    // --- Keyboard ---

    // A list box with the focus shows it, also when it is empty.
    void focusedListBoxShowsAMark_data() {
        QTest::addColumn<QString>("list");
        QTest::newRow("Backup page's names") << "FileListBox";
        QTest::newRow("Restore page's archives") << "FileListBox1";
    }
    void focusedListBoxShowsAMark() {
        QFETCH(QString, list);
        const QString before = QDir::currentPath();
        QDir::setCurrent(dir->path());  // an empty folder: no archive listed
        // The form is built anew while the empty folder is current, because the one from init was
        // built in another folder and might list archives found there.
        form = std::make_unique<TForm1>();
        QDir::setCurrent(before);
        form->show();
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get(), 20000));
        auto* box = form->findChild<QListWidget*>(list);
        // The list's parent is its page, so this brings up whichever page holds the list under
        // test.
        form->PageControl1->setCurrentWidget(box->parentWidget());
        QCOMPARE(box->count(), 0);

        // One of these buttons lies on each page. A widget on a hidden page does not receive the
        // focus, so asking both makes sure that the list loses it on either page.
        form->Button3->setFocus();
        form->Button1->setFocus();
        QTRY_VERIFY(!box->hasFocus());
        // The picture without focus is kept for comparison. No particular mark is demanded, only
        // that the empty list looks different once it has the focus.
        const QImage without = box->grab().toImage();
        box->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(box->hasFocus());
        QTRY_VERIFY(box->grab().toImage() != without);
    }

    // Tab enters a radio group at its checked button and leaves it from
    // there; the arrow keys move within the group.
    void tabEntersARadioGroupAtItsCheckedButton_data() {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("check");
        QTest::addColumn<QStringList>("stops");  // where each Tab lands
        // Starting from Button4, the first Tab must land on the checked second button and not on
        // the first, and the next must leave the group for Edit1.
        QTest::newRow("Backup type, second item") << 0 << "Button4"
                                                  << "RadioGroup1Item1" << QStringList{"RadioGroup1Item1", "Edit1"};
        QTest::newRow("Target path, as at start") << 1 << "RadioGroup2Item0"
                                                  << "RadioGroup3Item1" << QStringList{"RadioGroup3Item1"};
        QTest::newRow("Restore mode, middle item")
            << 1 << "Edit2"
            << "RadioGroup2Item2" << QStringList{"RadioGroup2Item2", "RadioGroup3Item1"};
    }
    void tabEntersARadioGroupAtItsCheckedButton() {
        QFETCH(int, page);
        QFETCH(QString, from);
        QFETCH(QString, check);
        QFETCH(QStringList, stops);
        form->activateWindow();  // arrow keys move within the focus of the active window
        QVERIFY(QTest::qWaitForWindowActive(form.get(), 20000));
        form->PageControl1->setCurrentIndex(page);
        // Checking the button first matters, since the checked button decides where Tab enters the
        // group.
        form->findChild<QRadioButton*>(check)->setChecked(true);
        form->findChild<QWidget*>(from)->setFocus(Qt::TabFocusReason);
        for (const QString& stop : stops) {
            // The key goes to the widget that has the focus at that moment, so each turn continues
            // from where the last Tab landed.
            QTest::keyClick(form->focusWidget(), Qt::Key_Tab);
            QCOMPARE(form->focusWidget()->objectName(), stop);
        }
        // Up moves to the button before in the group and checks it.
        form->findChild<QWidget*>(check)->setFocus(Qt::TabFocusReason);
        // Up needs a button before the checked one, and each row checks one that is not the first
        // in its group. In the last row the focus moves from RadioGroup2Item2 to the button above
        // it.
        QTest::keyClick(form->focusWidget(), Qt::Key_Up);
        QVERIFY(!form->findChild<QRadioButton*>(check)->isChecked());
        QVERIFY(qobject_cast<QRadioButton*>(form->focusWidget())->isChecked());
    }
};

// QTEST_MAIN supplies a main that creates the QApplication and runs the private slots as tests.
// The moc output is included after it because the class with Q_OBJECT is defined in this source
// file and not in a header.
QTEST_MAIN(TestBackupPage)
#include "test_backup_page.moc"
