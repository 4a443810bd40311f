// One whole journey through the window as a user makes it: add files on
// the Backup page, create an archive, switch to Restore, browse to the
// archive from the root, see its title, restore it under new names through
// the input box, and compare the restored files with the originals.
//
// With STOWPAK_SCREENSHOTS set to a folder, the run also saves a picture
// of each page there (backup.png, restore.png), taken on the way.
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include "DemoSupport.h"
#include "FormTest.h"
#include "ModalScript.h"

using namespace stowpak;
using namespace stowpak::demo;
using namespace stowpak::demo::testing;

class TestJourney : public FormTest {
    Q_OBJECT

private:
    static void Snapshot(QWidget* window, const QString& file) {
        const QString folder = qEnvironmentVariable("STOWPAK_SCREENSHOTS");
        if (folder.isEmpty()) return;
        QDir().mkpath(folder);
        QVERIFY(window->grab().save(QDir(folder).filePath(file)));
    }

    static void OpenFolderLine(QListWidget* list, const QString& name) {
        QListWidgetItem* line = nullptr;
        for (int i = 0; i < list->count(); ++i) {
            if (list->item(i)->text().trimmed() == name) line = list->item(i);
        }
        QVERIFY2(line, qPrintable("no folder line " + name));
        list->scrollToItem(line);
        const QPoint at = list->visualItemRect(line).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    }

private slots:
    void backupThenRestoreUnderNewNames() {
        QDir(dir->path()).mkdir("src");
        const QString alpha = Path("src/alpha.txt"), beta = Path("src/beta.bin");
        WriteFile(alpha, "alpha\nbeta\ngamma\n");
        WriteFile(beta, NoisyBytes(2 * 32773 + 99, 7));
        SetMTime(alpha, 1577934246);  // even seconds: a DOS time holds them exactly
        SetMTime(beta, 1262347200);

        // Backup page: the files, a title, a full backup.
        ModalScript script;
        script.Then(ModalScript::ChooseFiles({alpha, beta}));
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        form->Edit1->selectAll();
        QTest::keyClicks(form->Edit1, "Journey");
        QTest::mouseClick(form->RadioGroup1Item0, Qt::LeftButton);
        Snapshot(form.get(), "backup.png");
        script.Then(ModalScript::ChooseFiles({Path("journey.bck")})).Then(ModalScript::Press("OK"));
        QTest::mouseClick(form->Button2, Qt::LeftButton);
        QCOMPARE(script.Seen().last().text, QStringLiteral("Backup sucessful"));

        // Restore page: from the root down to the archive.
        QTabBar* tabs = form->PageControl1->tabBar();
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
        QCOMPARE(form->PageControl1->currentWidget(), form->TabSheet2);
        OpenFolderLine(form->DirectoryListBox1, "/");
        QTRY_COMPARE(form->DirectoryListBox1->Directory(), QStringLiteral("/"));
        QString reached = QStringLiteral("");
        for (const QString& part : dir->path().split('/', Qt::SkipEmptyParts)) {
            reached += '/' + part;
            OpenFolderLine(form->DirectoryListBox1, part);
            QTRY_COMPARE(form->DirectoryListBox1->Directory(), reached);
        }
        const QList<QListWidgetItem*> archives = form->FileListBox1->findItems("journey.bck", Qt::MatchExactly);
        QCOMPARE(archives.size(), 1);
        QTest::mouseClick(form->FileListBox1->viewport(), Qt::LeftButton, {},
                          form->FileListBox1->visualItemRect(archives.first()).center());
        QCOMPARE(form->Edit2->text(), QStringLiteral("Journey"));
        Snapshot(form.get(), "restore.png");

        // Restore, each file to a new name.
        const QString alpha2 = Path("restored/alpha.txt"), beta2 = Path("restored/deeper/beta.bin");
        script.Then(ModalScript::Type(alpha2)).Then(ModalScript::Type(beta2)).Then(ModalScript::Press("OK"));
        QTest::mouseClick(form->Button3, Qt::LeftButton);
        QVERIFY(script.Unexpected().isEmpty());
        QCOMPARE(script.Seen().size(), 6);
        QCOMPARE(script.Seen()[3].value, alpha);
        QCOMPARE(script.Seen()[4].value, beta);
        QCOMPARE(script.Seen()[5].text, QStringLiteral("Restore finished, 2 files restored"));

        QCOMPARE(ReadFile(alpha2), ReadFile(alpha));
        QCOMPARE(ReadFile(beta2), ReadFile(beta));
        QCOMPARE(MTime(alpha2), MTime(alpha));
        QCOMPARE(MTime(beta2), MTime(beta));
        QCOMPARE(MTime(alpha), std::int64_t{1577934246});  // the originals untouched
    }
};

QTEST_MAIN(TestJourney)
#include "test_journey.moc"
