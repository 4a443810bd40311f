// The Restore page and its browse controls, on the real form under an X
// server. Archives are made with the component itself; the page's work is
// choosing, asking and reporting.
#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "Boxes.h"
#include "BrowseControls.h"
#include "DemoSupport.h"
#include "FormTest.h"
#include "ModalScript.h"
#include "Names.h"
#include "Unit1.h"
#include "archive/checksums.h"
#include "archive/format.h"
#include "stowpak/env.h"
#include "stowpak/stream.h"

using namespace stowpak;
using namespace stowpak::demo;
using namespace stowpak::demo::testing;

class TestRestorePage : public FormTest {
    Q_OBJECT

private:
    void MakeArchive(const QString& archive, const QStringList& files, const std::string& title) {
        TStowpak maker;
        maker.SetBackupTitle(title);
        std::vector<std::string> names;
        for (const QString& f : files) names.push_back(QFile::encodeName(f).toStdString());
        QVERIFY(maker.Backup(names, QFile::encodeName(archive).toStdString()));
    }

    // The page shown, its lists in the scratch folder.
    void OpenScratchFolder() {
        form->PageControl1->setCurrentWidget(form->TabSheet2);
        form->DirectoryListBox1->SetDirectory(dir->path());
    }

    // Clicks a line of a list as the user does.
    static void ClickLine(QListWidget* list, const QString& text, bool twice = false) {
        QList<QListWidgetItem*> found;  // folder lines are indented
        for (int i = 0; i < list->count(); ++i) {
            if (list->item(i)->text().trimmed() == text) found << list->item(i);
        }
        QVERIFY2(found.size() == 1, qPrintable("no line " + text));
        list->scrollToItem(found.first());
        const QPoint at = list->visualItemRect(found.first()).center();
        if (twice) {
            // A double click is a click followed by a second press that the
            // window system reports as a double click.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        } else {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        }
    }

    QStringList Lines(const QListWidget* list) const {
        QStringList lines;
        for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text().trimmed();
        return lines;
    }

    // Two files backed up into "two.bck" in the scratch folder, then changed,
    // so that a restored file shows by its content.
    void TwoFilesChangedSinceBackup() {
        WriteFile(Path("f1.txt"), "first, as archived");
        WriteFile(Path("f2.txt"), "second, as archived");
        MakeArchive(Path("two.bck"), {Path("f1.txt"), Path("f2.txt")}, "Two files");
        WriteFile(Path("f1.txt"), "first, changed");
        WriteFile(Path("f2.txt"), "second, changed");
    }

private slots:
    // The archive title is shown, not typed: its field is read-only and
    // drawn in the colour the page itself is drawn in, whatever the style
    // paints a tab page with.
    void archiveTitleFieldBlendsIntoThePage() {
        form->PageControl1->setCurrentWidget(form->TabSheet2);
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QVERIFY(form->Edit2->isReadOnly());
        const QImage shown = form->grab().toImage();
        const QRect edit(form->Edit2->mapTo(form.get(), QPoint(0, 0)), form->Edit2->size());
        // Inside the field, clear of its frame and of any text; and the page
        // in the gap between the folder list and the field.
        const QColor inside = shown.pixelColor(edit.right() - 8, edit.center().y());
        const QColor page = shown.pixelColor(edit.left() - 4, edit.center().y());
        QCOMPARE(inside.name(), page.name());
    }

    // --- Browse controls ---

    void browseControlsStartInTheCurrentFolder() {
        QCOMPARE(form->DirectoryListBox1->Directory(), QDir::currentPath());
        QCOMPARE(form->FileListBox1->Directory(), QDir::currentPath());
        QCOMPARE(form->FileListBox1->FileName(), QString());
        QCOMPARE(form->FileListBox1->Mask(), QStringLiteral("*.bck"));
    }

    void mountedVolumes_data() {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<QStringList>("volumes");
        QTest::newRow("devices kept, pseudo file systems left out") << QByteArray(
                                                                           "proc /proc proc rw 0 0\n"
                                                                           "/dev/sda1 / ext4 rw 0 0\n"
                                                                           "tmpfs /run tmpfs rw 0 0\n"
                                                                           "/dev/sdb1 /media/ann/STICK vfat rw 0 0\n"
                                                                           "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n")
                                                                    << QStringList{"/", "/media/ann/STICK"};
        QTest::newRow("network shares") << QByteArray(
                                               "srv:/export/home /mnt/nfs nfs4 rw 0 0\n"
                                               "//srv/share /mnt/smb cifs rw 0 0\n")
                                        << QStringList{"/mnt/nfs", "/mnt/smb"};
        QTest::newRow("escaped space, repeated mount")
            << QByteArray("/dev/sdc1 /media/My\\040Disk ext4 rw 0 0\n/dev/sdc1 /media/My\\040Disk ext4 rw 0 0")
            << QStringList{"/media/My Disk"};
        QTest::newRow("empty and short lines") << QByteArray("\n\nbroken\n") << QStringList{};
    }
    void mountedVolumes() {
        QFETCH(QByteArray, table);
        QFETCH(QStringList, volumes);
        QCOMPARE(MountedVolumes(table), volumes);
    }

    void placesStartWithRootAndHome() {
        QStringList places = CurrentPlaces();
        QCOMPARE(places[0], QStringLiteral("/"));
        if (QDir::homePath() != "/") QCOMPARE(places[1], QDir::homePath());
        QCOMPARE(places.removeDuplicates(), 0);
    }

    void choosingAPlaceMovesTheFolderList() {
        OpenScratchFolder();
        QComboBox* places = form->DriveComboBox1;
        places->showPopup();  // reads the places again
        const int root = places->findData(QStringLiteral("/"));
        QVERIFY(root >= 0);
        QAbstractItemView* popup = places->view();
        QTRY_VERIFY(popup->isVisible());
        QTest::mouseClick(popup->viewport(), Qt::LeftButton, {},
                          popup->visualRect(popup->model()->index(root, 0)).center());
        QTRY_COMPARE(form->DirectoryListBox1->Directory(), QStringLiteral("/"));
        QCOMPARE(form->FileListBox1->Directory(), QStringLiteral("/"));
        QCOMPARE(places->currentText(), QStringLiteral("/"));
    }

    void foldersOpenUpAndDownAndOnlyArchivesAreListed() {
        QDir(dir->path()).mkpath("inner/deeper");
        const QString inner = Path("inner");
        WriteFile(inner + "/b.bck", "");
        WriteFile(inner + "/A.bck", "");
        WriteFile(inner + "/C.BCK", "");  // copied from FAT media
        WriteFile(inner + "/d.Bck", "");
        WriteFile(inner + "/notes.txt", "");
        WriteFile(inner + "/.hidden.bck", "");
        QDir(inner).mkdir("folder.bck");  // a folder is no archive
        QVERIFY(::mkfifo(QFile::encodeName(inner + "/pipe.bck").constData(), 0600) == 0);
        QVERIFY(QFile::link(inner + "/A.bck", inner + "/link.bck"));
        QVERIFY(QFile::link(inner + "/gone", inner + "/dangling.bck"));

        OpenScratchFolder();
        ClickLine(form->DirectoryListBox1, "inner", true);
        QTRY_COMPARE(form->DirectoryListBox1->Directory(), inner);
        QCOMPARE(form->FileListBox1->Directory(), inner);
        QCOMPARE(Lines(form->FileListBox1),
                 (QStringList{".hidden.bck", "A.bck", "b.bck", "C.BCK", "d.Bck", "link.bck"}));
        // The path from the root down, then the sub-folders.
        const QStringList lines = Lines(form->DirectoryListBox1);
        QCOMPARE(lines.mid(lines.size() - 4),
                 (QStringList{QDir(dir->path()).dirName(), "inner", "deeper", "folder.bck"}));
        QCOMPARE(lines.first(), QStringLiteral("/"));

        // Up again, by the line of the scratch folder and the Enter key.
        ClickLine(form->DirectoryListBox1, QDir(dir->path()).dirName());
        QTest::keyClick(form->DirectoryListBox1, Qt::Key_Return);
        QTRY_COMPARE(form->DirectoryListBox1->Directory(), dir->path());
        QCOMPARE(Lines(form->FileListBox1), QStringList{});
    }

    // The title follows the user's selection: it goes when the selection
    // goes, and an archive that cannot be read shows none.
    void selectingAnArchiveShowsItsTitle() {
        WriteFile(Path("f.txt"), "x");
        MakeArchive(Path("good.bck"), {Path("f.txt")}, "Good title");
        WriteFile(Path("x.bck"), "");
        QDir(dir->path()).mkdir("other");
        MakeArchive(Path("other/more.bck"), {Path("f.txt")}, "Other title");
        OpenScratchFolder();

        ClickLine(form->FileListBox1, "good.bck");
        QCOMPARE(form->FileListBox1->FileName(), Path("good.bck"));
        QCOMPARE(form->Edit2->text(), QStringLiteral("Good title"));

        // An empty "x.bck": the report with its cause, and no title.
        ModalScript script;
        script.Then(ModalScript::Press("OK"));
        ClickLine(form->FileListBox1, "x.bck");
        QCOMPARE(script.Seen().size(), 1);
        QCOMPARE(script.Seen()[0].objectName, QStringLiteral("ErrorBox"));
        QCOMPARE(script.Seen()[0].text,
                 "Cannot read archive.\nStream read error: " + Path("x.bck") + ": unexpected end of file");
        QCOMPARE(form->Edit2->text(), QString());

        // Another folder fills the list again: no selection, no title.
        ClickLine(form->FileListBox1, "good.bck");
        QCOMPARE(form->Edit2->text(), QStringLiteral("Good title"));
        ClickLine(form->DirectoryListBox1, "other", true);
        QTRY_COMPARE(form->FileListBox1->Directory(), Path("other"));
        QCOMPARE(form->FileListBox1->FileName(), QString());
        QCOMPARE(form->Edit2->text(), QString());

        // Focus alone selects nothing; the keyboard does.
        form->FileListBox1->setFocus();
        QCOMPARE(form->Edit2->text(), QString());
        QTest::keyClick(form->FileListBox1, Qt::Key_Down);
        if (form->FileListBox1->FileName().isEmpty()) QTest::keyClick(form->FileListBox1, Qt::Key_Space);
        QCOMPARE(form->FileListBox1->FileName(), Path("other/more.bck"));
        QCOMPARE(form->Edit2->text(), QStringLiteral("Other title"));
        QVERIFY(script.Unexpected().isEmpty());
    }

    // A backup into the folder the page shows puts its archive in the list;
    // the selected archive stays selected, and a backup over it shows its
    // new title.
    void listFollowsABackupIntoItsFolder() {
        WriteFile(Path("f.txt"), "x");
        MakeArchive(Path("old.bck"), {Path("f.txt")}, "Old");
        OpenScratchFolder();
        ClickLine(form->FileListBox1, "old.bck");
        form->FileListBox->addItem(Path("f.txt"));

        ModalScript script;
        script.Then(ModalScript::Press("OK")).Then(ModalScript::Press("OK"));
        form->SaveDialog = new FixedChoice(form.get(), {Path("new.bck")});
        form->Button2->click();
        QCOMPARE(Lines(form->FileListBox1), (QStringList{"new.bck", "old.bck"}));
        QCOMPARE(form->FileListBox1->FileName(), Path("old.bck"));
        QCOMPARE(form->Edit2->text(), QStringLiteral("Old"));

        form->Edit1->setText("Renewed");
        form->SaveDialog = new FixedChoice(form.get(), {Path("old.bck")});
        form->Button2->click();
        QCOMPARE(form->FileListBox1->FileName(), Path("old.bck"));
        QCOMPARE(form->Edit2->text(), QStringLiteral("Renewed"));
        QVERIFY(script.Finished() && script.Unexpected().isEmpty());
    }

    // --- Names are bytes ---

    void namesRoundTrip_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("utf8");
        QTest::newRow("ASCII") << QByteArray("/srv/a.txt") << true;
        QTest::newRow("UTF-8") << QByteArray("/srv/M\xc3\xa4rz \xe2\x82\xac \xf0\x9f\x98\x80") << true;
        QTest::newRow("8-bit code page") << QByteArray("/srv/M\xe4rz.txt") << false;
        QTest::newRow("overlong slash") << QByteArray(
                                               "a\xc0\xaf"
                                               "b")
                                        << false;
        QTest::newRow("encoded surrogate") << QByteArray(
                                                  "a\xed\xa0\x80"
                                                  "b")
                                           << false;
        QTest::newRow("above U+10FFFF") << QByteArray("a\xf4\x90\x80\x80") << false;
        QTest::newRow("cut short at the end") << QByteArray("a\xe2\x82") << false;
        QByteArray every;
        for (int b = 1; b < 256; ++b) every.append(char(b));
        QTest::newRow("every byte") << every << false;
    }
    void namesRoundTrip() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, utf8);
        const QString shown = DisplayName(bytes.toStdString());
        QCOMPARE(QByteArray::fromStdString(LocalName(shown)), bytes);
        if (utf8) QCOMPARE(shown, QString::fromUtf8(bytes));
        QCOMPARE(shown.contains(QChar::ReplacementCharacter), false);  // nothing is lost
    }

    // A folder, an archive, its title and a stored file whose names are not
    // UTF-8 (as archives from an 8-bit code page hold them) go through the
    // page byte for byte: Ask + OK restores to the very name stored.
    void namesThatAreNotUtf8KeepTheirBytes() {
        const std::string folder = LocalName(dir->path()) + "/Ordner\xe4";
        const std::string file = folder + "/M\xe4rz.txt", archive = folder + "/W\xe4sche.BCK";
        QVERIFY(Env::Default()->ForceDirectories(folder));
        // QTemporaryDir cannot name what is in there to remove it.
        struct RemovedAfter {
            std::string folder;
            ~RemovedAfter() {
                Env::Default()->FindFiles(folder + "/*", faAnyFile, [&](const TSearchRec& entry) {
                    ::unlink((folder + "/" + entry.Name).c_str());
                });
                ::rmdir(folder.c_str());
            }
        } removed{folder};
        {
            TFileWriteStream s(file, TFileWriteStream::Mode::Create);
            s.WriteBuffer("Fr\xfchling", 8);
        }
        {
            TStowpak maker;
            maker.SetBackupTitle(
                "Gr\xfc\xdf"
                "e");
            QVERIFY(maker.Backup({file}, archive));
        }
        QVERIFY(::unlink(file.c_str()) == 0);

        OpenScratchFolder();
        ClickLine(form->DirectoryListBox1, DisplayName("Ordner\xe4"), true);
        QTRY_COMPARE(LocalName(form->FileListBox1->Directory()), folder);
        QCOMPARE(Lines(form->FileListBox1), QStringList{DisplayName("W\xe4sche.BCK")});
        ClickLine(form->FileListBox1, DisplayName("W\xe4sche.BCK"));
        QCOMPARE(LocalName(form->Edit2->text()), std::string("Gr\xfc\xdf"
                                                             "e"));

        ModalScript script;
        script.Then(ModalScript::Press("OK")).Then(ModalScript::Press("OK"));
        form->Button3->click();
        QVERIFY(script.Unexpected().isEmpty());
        QCOMPARE(script.Seen()[0].objectName, QStringLiteral("InputBox"));
        QCOMPARE(script.Seen()[0].value, DisplayName(file));
        QCOMPARE(script.Seen()[1].text, QStringLiteral("Restore finished, 1 files restored"));
        QVERIFY(Env::Default()->FileExists(file));
        TFileReadStream restored(file);
        char content[16] = {};
        QCOMPARE(restored.Read(content, sizeof content), std::size_t{8});
        QCOMPARE(QByteArray(content, 8), QByteArray("Fr\xfchling"));
        QVERIFY(!Env::Default()->FileExists(folder + "/M\xef\xbf\xbdrz.txt"));
    }

    // A stored name longer than the 255 characters a user may type is
    // offered whole, and OK restores to exactly that name.
    void longStoredNameIsAskedWhole() {
        const QString deep = Path(QString(100, 'd') + "/" + QString(100, 'e'));
        QVERIFY(QDir().mkpath(deep));
        const QString file = deep + "/" + QString(100, 'f') + ".txt";
        QVERIFY(file.size() > 255);
        WriteFile(file, "long way down");
        MakeArchive(Path("long.bck"), {file}, "Long names");
        QVERIFY(QFile::remove(file));

        OpenScratchFolder();
        ClickLine(form->FileListBox1, "long.bck");
        ModalScript script;
        script.Then(ModalScript::Press("OK")).Then(ModalScript::Press("OK"));
        form->Button3->click();
        QVERIFY(script.Unexpected().isEmpty());
        QCOMPARE(script.Seen()[0].value, file);
        QCOMPARE(script.Seen()[1].text, QStringLiteral("Restore finished, 1 files restored"));
        QCOMPARE(ReadFile(file), QByteArray("long way down"));
        QCOMPARE(QDir(deep).entryList(QDir::Files), QStringList{QString(100, 'f') + ".txt"});
        QVERIFY(!QFileInfo::exists(file.left(255)));
    }

    // The typing limit lets a stored name longer than it be edited in
    // place: a folder replaced by another of the same length, and the file
    // goes there.
    void longStoredNameIsEditedInPlace() {
        const QString tail = QString(130, 'e') + "/" + QString(130, 'f') + ".txt";
        QVERIFY(QDir().mkpath(Path("src/" + QString(130, 'e'))));
        const QString file = Path("src/" + tail);
        QVERIFY(file.size() > 255);
        WriteFile(file, "edited in place");
        MakeArchive(Path("long.bck"), {file}, "Long names");

        OpenScratchFolder();
        ClickLine(form->FileListBox1, "long.bck");
        ModalScript script;
        script
            .Then(ModalScript::Do(
                [&](QWidget* box) {
                    auto* edit = box->findChild<QLineEdit*>(QStringLiteral("InputBoxEdit"));
                    edit->setSelection(static_cast<int>(dir->path().size()) + 1, 3);  // "src"
                    QTest::keyClicks(edit, "out");
                },
                "OK"))
            .Then(ModalScript::Press("OK"));
        form->Button3->click();
        QVERIFY(script.Unexpected().isEmpty());
        QCOMPARE(script.Seen()[1].text, QStringLiteral("Restore finished, 1 files restored"));
        QCOMPARE(ReadFile(Path("out/" + tail)), QByteArray("edited in place"));
    }

    // A title longer than its field shows its start.
    void longTitleShowsItsStart() {
        const QString title = "Weekly backup of the office" + QString(200, '.') + "the end";
        WriteFile(Path("f.txt"), "x");
        MakeArchive(Path("titled.bck"), {Path("f.txt")}, title.toStdString());
        OpenScratchFolder();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        ClickLine(form->FileListBox1, "titled.bck");
        QCOMPARE(form->Edit2->text(), title);
        QCOMPARE(form->Edit2->cursorPosition(), 0);  // the field scrolls to keep it in view
    }

    // Names and titles with control characters: one line each, escaped as
    // the command line shows them; the bytes are what is worked with. The
    // question takes the name back as shown, and refuses an edited name
    // that still holds an escape, saying why.
    void namesWithControlCharactersShowEscaped() {
        const QString folder = Path("in\nside"), archive = folder + "/new\nline.bck";
        const QString kept = Path("two\nlines.txt"), moved = Path("tab\there.txt");
        QVERIFY(QDir().mkpath(folder));
        WriteFile(kept, "kept");
        WriteFile(moved, "moved");
        WriteFile(folder + "/plain.bck", "");
        MakeArchive(archive, {kept, moved}, "Title\nsecond line");
        QFile::remove(kept);
        QFile::remove(moved);

        OpenScratchFolder();
        const QStringList folders = Lines(form->DirectoryListBox1);
        const int folderLine = static_cast<int>(folders.indexOf("in\nside"));
        QVERIFY(folderLine > 0);
        QCOMPARE(DrawnText(form->DirectoryListBox1, folderLine).trimmed(), QStringLiteral("in\\nside"));
        ClickLine(form->DirectoryListBox1, "in\nside", true);
        QTRY_COMPARE(form->FileListBox1->Directory(), folder);
        QCOMPARE(Lines(form->FileListBox1), (QStringList{"new\nline.bck", "plain.bck"}));
        QCOMPARE(DrawnText(form->FileListBox1, 0), QStringLiteral("new\\nline.bck"));
        QCOMPARE(form->FileListBox1->visualItemRect(form->FileListBox1->item(0)).height(),
                 form->FileListBox1->visualItemRect(form->FileListBox1->item(1)).height());
        ClickLine(form->FileListBox1, "new\nline.bck");
        QCOMPARE(form->FileListBox1->FileName(), archive);
        QCOMPARE(form->Edit2->text(), QStringLiteral("Title\\nsecond line"));

        const QString refusedName = Path("moved\\there.txt");
        bool refusedStaysOpen = false;
        QString why;
        ModalScript script;
        script.Then(ModalScript::Press("OK"))
            .Then([&](QWidget* box) {
                auto* edit = box->findChild<QLineEdit*>(QStringLiteral("InputBoxEdit"));
                edit->setText(refusedName);
                QTest::keyClick(edit, Qt::Key_Return);
                refusedStaysOpen = box->isVisible();
                why = box->findChild<QLabel*>(QStringLiteral("InputBoxMessage"))->text();
                ModalScript::Type(Path("moved.txt"))(box);
            })
            .Then(ModalScript::Press("OK"));
        form->Button3->click();
        QVERIFY(script.Unexpected().isEmpty());
        QCOMPARE(script.Seen()[0].value, Path("two\\nlines.txt"));
        QCOMPARE(script.Seen()[1].value, Path("tab\\there.txt"));
        QVERIFY(refusedStaysOpen);
        QCOMPARE(why, QStringLiteral("An escape (\\n, \\\\, \\ooo) is taken back only in the name as shown: "
                                     "type a new name without one"));
        QCOMPARE(script.Seen()[2].text, QStringLiteral("Restore finished, 2 files restored"));
        QCOMPARE(ReadFile(kept), QByteArray("kept"));
        QCOMPARE(ReadFile(Path("moved.txt")), QByteArray("moved"));
        QVERIFY(!QFile::exists(refusedName) && !QFile::exists(moved));
    }

    // --- "Restore !" ---

    void restoreWithNothingSelected() {
        WriteFile(Path("f1.txt"), "kept");
        OpenScratchFolder();
        form->RadioGroup2Item3->setChecked(true);
        ModalScript script;
        script.Then(ModalScript::Press("OK"));
        form->Button3->click();
        QCOMPARE(script.Seen().size(), 1);
        QCOMPARE(script.Seen()[0].objectName, QStringLiteral("InformationBox"));
        QCOMPARE(script.Seen()[0].title, ApplicationTitle());
        QCOMPARE(script.Seen()[0].text, QStringLiteral("Restore finished, 0 files restored"));
        QCOMPARE(form->Stowpak1->RestoreMode(), rmExisting);
        QCOMPARE(QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"f1.txt"});
        QVERIFY(script.Unexpected().isEmpty());
    }

    // With "Ask for target directory" every file is offered, whatever the
    // mode: OK restores it (rmNoOverwrite would have kept it), Cancel skips
    // just that file and the count leaves it out.
    void askForEveryFileWhateverTheMode() {
        TwoFilesChangedSinceBackup();
        OpenScratchFolder();
        ClickLine(form->FileListBox1, "two.bck");
        form->RadioGroup2Item1->setChecked(true);  // rmNoOverwrite; both targets exist
        ModalScript script;
        script.Then(ModalScript::Press("OK")).Then(ModalScript::Press("Cancel")).Then(ModalScript::Press("OK"));
        form->Button3->click();

        QVERIFY(script.Unexpected().isEmpty());
        QCOMPARE(script.Seen().size(), 3);
        for (int i = 0; i < 2; ++i) {
            const SeenModal& box = script.Seen()[i];
            QCOMPARE(box.objectName, QStringLiteral("InputBox"));
            QCOMPARE(box.title, QStringLiteral("Do you want to restore this file?"));
            QCOMPARE(box.text, QStringLiteral("Enter path + file name to restore to"));
            QCOMPARE(box.value, Path(i == 0 ? "f1.txt" : "f2.txt"));
            QVERIFY(box.valueSelected);
        }
        // One file restored, still " files restored".
        QCOMPARE(script.Seen()[2].text, QStringLiteral("Restore finished, 1 files restored"));
        QCOMPARE(ReadFile(Path("f1.txt")), QByteArray("first, as archived"));
        QCOMPARE(ReadFile(Path("f2.txt")), QByteArray("second, changed"));
        QVERIFY(!HeldOpen(Path("two.bck")));
    }

    void originalPathLeavesItToTheMode_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("restored");
        QTest::addColumn<QByteArray>("f1");
        QTest::addColumn<QByteArray>("f2");
        // f2 is deleted before the restore; f1 exists, changed.
        QTest::newRow("rmAll") << 0 << 2 << QByteArray("first, as archived") << QByteArray("second, as archived");
        QTest::newRow("rmNoOverwrite") << 1 << 1 << QByteArray("first, changed") << QByteArray("second, as archived");
        QTest::newRow("rmExisting") << 3 << 1 << QByteArray("first, as archived") << QByteArray();
    }
    void originalPathLeavesItToTheMode() {
        QFETCH(int, mode);
        QFETCH(int, restored);
        QFETCH(QByteArray, f1);
        QFETCH(QByteArray, f2);
        TwoFilesChangedSinceBackup();
        QFile::remove(Path("f2.txt"));
        OpenScratchFolder();
        ClickLine(form->FileListBox1, "two.bck");
        form->findChild<QRadioButton*>(QStringLiteral("RadioGroup2Item%1").arg(mode))->setChecked(true);
        form->RadioGroup3Item0->setChecked(true);
        ModalScript script;  // no question: only the final box
        script.Then(ModalScript::Press("OK"));
        form->Button3->click();
        QVERIFY(script.Unexpected().isEmpty());
        QCOMPARE(script.Seen().size(), 1);
        QCOMPARE(script.Seen()[0].text, QStringLiteral("Restore finished, %1 files restored").arg(restored));
        QCOMPARE(ReadFile(Path("f1.txt")), f1);
        QCOMPARE(ReadFile(Path("f2.txt")), f2);
        QCOMPARE(int(form->Stowpak1->RestoreMode()), mode);
    }

    // The restore's own prompt for the next volume shows in the window;
    // Cancel there ends the restore, and the box says what it put in place:
    // nothing, the file it broke off named.
    void spannedArchivePromptsForTheNextDisk_data() {
        QTest::addColumn<bool>("insert");
        QTest::newRow("OK") << true;
        QTest::newRow("Cancel") << false;
    }
    void spannedArchivePromptsForTheNextDisk() {
        QFETCH(bool, insert);
        WriteFile(Path("big.bin"), NoisyBytes(2 * 32773, 6));
        {
            struct InsertEveryDisk : UiServices {
                bool InformationOkCancel(const std::string&, const std::string&) override { return true; }
            } inserter;
            TStowpak maker;
            maker.SetUi(&inserter);
            maker.SetMaxSize(20000);  // a volume ends after its first chunk
            const bool made = maker.Backup({QFile::encodeName(Path("big.bin")).toStdString()},
                                           QFile::encodeName(Path("span.bck")).toStdString());
            QVERIFY(made);
        }
        QVERIFY(QFile::exists(Path("span.002")));
        const QByteArray original = ReadFile(Path("big.bin"));
        QFile::remove(Path("big.bin"));

        OpenScratchFolder();
        ClickLine(form->FileListBox1, "span.bck");
        form->RadioGroup3Item0->setChecked(true);
        ModalScript script;
        script.Then(ModalScript::Press(insert ? "OK" : "Cancel"));
        for (int volume = 3; insert && QFile::exists(Path(QStringLiteral("span.%1").arg(volume, 3, 10, QChar('0'))));
             ++volume) {
            script.Then(ModalScript::Press("OK"));
        }
        script.Then(ModalScript::Press("OK"));
        form->Button3->click();

        QVERIFY(script.Unexpected().isEmpty());
        const SeenModal& prompt = script.Seen().first();
        QCOMPARE(prompt.objectName, QStringLiteral("DiskPromptBox"));
        QCOMPARE(prompt.title, QStringLiteral("Information"));
        QCOMPARE(prompt.text, QStringLiteral("Please insert disk 2"));
        QCOMPARE(prompt.icon, int(QMessageBox::Information));
        QVERIFY(prompt.centred);
        // Broken off at the end of volume 1, no part of the file is left in
        // its place, and it is not counted.
        QCOMPARE(script.Seen().last().text,
                 insert ? QStringLiteral("Restore finished, 1 files restored")
                        : "Restore finished, 0 files restored\nrestore cancelled after 0 files restored; " +
                              Path("big.bin") + " was broken off and not written");
        if (insert) {
            QCOMPARE(ReadFile(Path("big.bin")), original);
        } else {
            QVERIFY(!QFile::exists(Path("big.bin")));
        }
        QVERIFY(!form->Stowpak1->IsBusy());
        QVERIFY(!HeldOpen(Path("span.bck")) && !HeldOpen(Path("span.002")));
    }

    // An archive written on Windows stores "C:\DATA\A.TXT": with
    // "Original path" it is restored below the current folder.
    void archiveFromWindowsRestoresBelowTheCurrentFolder() {
        {
            TFileWriteStream s(QFile::encodeName(Path("win.bck")).toStdString(), TFileWriteStream::Mode::Create);
            WriteArchiveHeader(s, "Windows", 0, 1);
            WriteText(s, "C:\\DATA\\A.TXT");
            WriteInt32(s, 0);
            EndSegment(s, BeginSegment(s), 0);
            WriteEndMarker(s);
        }
        const QString before = QDir::currentPath();
        QDir::setCurrent(dir->path());
        OpenScratchFolder();
        ClickLine(form->FileListBox1, "win.bck");
        form->RadioGroup3Item0->setChecked(true);
        ModalScript script;
        script.Then(ModalScript::Press("OK"));
        form->Button3->click();
        QDir::setCurrent(before);
        QVERIFY(script.Unexpected().isEmpty());
        QCOMPARE(script.Seen().last().text, QStringLiteral("Restore finished, 1 files restored"));
        QVERIFY(QFile::exists(Path("DATA/A.TXT")));
    }

    void exceptionFromRestoreIsReported() {
        // A header and an entry whose data segment lacks its magic.
        {
            TFileWriteStream s(QFile::encodeName(Path("bad.bck")).toStdString(), TFileWriteStream::Mode::Create);
            WriteArchiveHeader(s, "Damaged", 10, 1);
            WriteText(s, QFile::encodeName(Path("ghost.txt")).toStdString());
            WriteInt32(s, 0);
            s.WriteBuffer("XXXXXXXX", 8);
            WriteEndMarker(s);
        }
        QString raised;
        try {
            TStowpak probe;
            probe.OnRestoreFile = [](TObject*, std::string&, bool& doRestore) { doRestore = false; };
            probe.Restore(QFile::encodeName(Path("bad.bck")).toStdString(), "");
        } catch (const std::exception& e) {
            raised = QString::fromStdString(e.what());
        }
        QVERIFY(!raised.isEmpty());

        OpenScratchFolder();
        ClickLine(form->FileListBox1, "bad.bck");
        QCOMPARE(form->Edit2->text(), QStringLiteral("Damaged"));
        ModalScript script;
        script.Then(ModalScript::Press("Cancel")).Then(ModalScript::Press("OK"));
        form->Button3->click();
        QVERIFY(script.Unexpected().isEmpty());
        QCOMPARE(script.Seen().size(), 2);  // the question, then the report instead of a count
        QCOMPARE(script.Seen()[1].objectName, QStringLiteral("ErrorBox"));
        QCOMPARE(script.Seen()[1].text, ReportText(raised));
        QVERIFY(!form->Stowpak1->IsBusy());
        QVERIFY(!HeldOpen(Path("bad.bck")));
    }

    // A cancel inside a file: the box counts what is on disk and names the
    // file broken off, in the command line's words.
    void cancelInsideAFileNamesItAndLeavesItOut() {
        WriteFile(Path("small.txt"), "small");
        WriteFile(Path("large.bin"), NoisyBytes(10 * 32773, 10));
        MakeArchive(Path("two.bck"), {Path("small.txt"), Path("large.bin")}, "Two");
        QFile::remove(Path("small.txt"));
        QFile::remove(Path("large.bin"));
        OpenScratchFolder();
        ClickLine(form->FileListBox1, "two.bck");
        form->RadioGroup3Item0->setChecked(true);
        DuringOperation(*form, [&] { form->Button6->click(); });
        ModalScript script;
        script.Then(ModalScript::Press("&Yes")).Then(ModalScript::Press("OK"));
        form->Button3->click();
        QVERIFY(script.Unexpected().isEmpty());
        QCOMPARE(script.Seen()[0].objectName, QStringLiteral("ConfirmBox"));
        QCOMPARE(script.Seen()[1].text,
                 "Restore finished, 1 files restored\nrestore cancelled after 1 file restored; " + Path("large.bin") +
                     " was broken off and not written");
        QCOMPARE(ReadFile(Path("small.txt")), QByteArray("small"));
        QVERIFY(!QFile::exists(Path("large.bin")));
    }

    // The data is checked against the checksum file beside the archive, as
    // the command line checks it: a file whose data differs from its line
    // is not put in place (its older copy stays), and the box counts it.
    void aFileWhoseDataDiffersFromItsChecksumIsRefused() {
        WriteFile(Path("a.txt"), "aaa");
        WriteFile(Path("b.txt"), "bbb");
        MakeArchive(Path("s.bck"), {Path("a.txt"), Path("b.txt")}, "Sums");
        auto line = [](const QString& name, const std::string& data) {
            ContentHash hash;
            hash.Update(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
            return FormatChecksumLine({hash.Hex(), ChecksumName(name.toStdString())}) + "\n";
        };
        // b's line as if its stored data had been damaged since.
        WriteFile(Path("s.bck.xxh128"),
                  QByteArray::fromStdString(line(Path("a.txt"), "aaa") + line(Path("b.txt"), "bbx")));
        QFile::remove(Path("a.txt"));
        WriteFile(Path("b.txt"), "older b");
        OpenScratchFolder();
        ClickLine(form->FileListBox1, "s.bck");
        form->RadioGroup3Item0->setChecked(true);
        ModalScript script;
        script.Then(ModalScript::Press("OK"));
        form->Button3->click();
        QVERIFY(script.Unexpected().isEmpty());
        QCOMPARE(
            script.Seen()[0].text,
            QStringLiteral(
                "Restore finished, 1 files restored\n1 files refused: the restored data differs from its checksum"));
        QCOMPARE(ReadFile(Path("a.txt")), QByteArray("aaa"));
        QCOMPARE(ReadFile(Path("b.txt")), QByteArray("older b"));
    }

    // The error box keeps the fixed words as its first line and adds the
    // cause as the command line words it; an archive cut short gets the
    // command line's hint.
    void restoreErrorsTellTheCause_data() {
        QTest::addColumn<QString>("archive");  // made from a.bck, three chunks of data
        QTest::addColumn<QString>("target");   // typed into the question; "" for the stored name
        QTest::addColumn<QStringList>("lines");
        const QString hint = QStringLiteral(
            "the archive is cut short (an interrupted or cancelled backup); 'stowpak restore --salvage' keeps what it "
            "holds of its last entry");
        QTest::newRow("ends after the data")
            << "noend.bck"
            << "" << QStringList{"Stream read error.", "@/noend.bck: unexpected end of file", hint};
        QTest::newRow("ends inside the data")
            << "mid.bck"
            << "" << QStringList{"Cannot read file.", "@/f.bin: Stream read error", hint};
        QTest::newRow("target is a folder") << "a.bck"
                                            << "folder" << QStringList{"Cannot read file.", "@/folder: Is a directory"};
    }
    void restoreErrorsTellTheCause() {
        QFETCH(QString, archive);
        QFETCH(QString, target);
        QFETCH(QStringList, lines);
        WriteFile(Path("f.bin"), NoisyBytes(3 * 32773, 9));
        MakeArchive(Path("a.bck"), {Path("f.bin")}, "Whole");
        const QByteArray whole = ReadFile(Path("a.bck"));
        WriteFile(Path("noend.bck"), whole.left(whole.size() - 4));  // no end marker
        WriteFile(Path("mid.bck"), whole.left(whole.size() / 2));
        QDir(dir->path()).mkdir("folder");
        OpenScratchFolder();
        ClickLine(form->FileListBox1, archive);
        form->RadioGroup3Item0->setChecked(target.isEmpty());
        ModalScript script;
        if (!target.isEmpty()) script.Then(ModalScript::Type(Path(target)));
        script.Then(ModalScript::Press("OK"));
        form->Button3->click();
        QVERIFY(script.Unexpected().isEmpty());
        QCOMPARE(script.Seen().last().objectName, QStringLiteral("ErrorBox"));
        lines.replaceInStrings("@", dir->path());
        QCOMPARE(script.Seen().last().text, lines.join('\n'));
    }

    void secondOperationIsRefusedDuringARestore() {
        WriteFile(Path("long.bin"), NoisyBytes(10 * 32773, 5));
        MakeArchive(Path("long.bck"), {Path("long.bin")}, "Long");
        form->FileListBox->addItem(Path("long.bin"));
        OpenScratchFolder();
        ClickLine(form->FileListBox1, "long.bck");
        form->RadioGroup3Item0->setChecked(true);
        DuringOperation(*form, [&] {
            form->Button3->click();
            form->Button2->click();
        });
        ModalScript script;
        script.Then(ModalScript::Press("OK"));
        form->Button3->click();
        QVERIFY(script.Unexpected().isEmpty());
        QCOMPARE(script.Seen().size(), 1);
        QCOMPARE(script.Seen()[0].text, QStringLiteral("Restore finished, 1 files restored"));
        QVERIFY(form->ProgressBar1->isHidden());  // the strip followed the restore to its end
        QCOMPARE(form->Label1->text(), QString());
    }
};

QTEST_MAIN(TestRestorePage)
#include "test_restore_page.moc"
