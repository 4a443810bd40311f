#include "Unit1.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QCompleter>
#include <QCoreApplication>
#include <QGroupBox>
#include <QRadioButton>

#include "Boxes.h"
#include "Names.h"
#include "archive/archive_start.h"
#include "archive/catalogue.h"
#include "archive/checksums.h"
#include "archive/reports.h"
#include "archive/staged_volumes.h"

namespace stowpak::demo {

TForm1* Form1 = nullptr;

namespace {

// Keeps a list docked to the left edge of its page over the page's full
// height: the tab widget decides the page's height only once it lays
// itself out, and that depends on the style's tab bar.
class DockLeft : public QObject {
public:
    explicit DockLeft(QWidget* docked) : QObject(docked), docked_(docked) {
        docked->parentWidget()->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == docked_->parentWidget() && event->type() == QEvent::Resize) {
            docked_->setGeometry(0, 0, docked_->width(), docked_->parentWidget()->height());
        }
        return false;
    }

private:
    QWidget* docked_;
};

// Stowpak1's stored settings, in the order its description records them:
// written through the published-property table so that the setters run
// (the mode rule of BackupMode switches SetArchiveFlag on).
PropertyList Stowpak1Description(TForm1* form) {
    return {
        {"Version", std::string("1.30")},
        {"BackupMode", std::int64_t{bmIncremental}},
        {"RestoreMode", std::int64_t{rmAll}},
        {"MaxSize", std::int64_t{0}},
        {"SetArchiveFlag", true},
        {"OnProgress",
         std::any(TProgressEvent([form](TObject* sender, std::string name, TPercentage percent, bool& cont) {
             form->Stowpak1Progress(sender, name, percent, cont);
         }))},
        {"OnRestoreFile", std::any(TRestoreFileEvent([form](TObject* sender, std::string& name, bool& doRestore) {
             form->Stowpak1RestoreFile(sender, name, doRestore);
         }))},
        {"RestoreFullPath", false},
        {"SaveFileID", false},
    };
}

// An archive that a backup was stopped in the middle of naming (volumes
// left under temporary names) is made whole before it is read or replaced,
// as the command line does; a failure here shows when the archive is read.
void FinishPlacingOf(Env& env, const QString& archive) {
    try {
        FinishPlacing(env, LocalName(archive));
    } catch (const std::exception&) {
        // The read that follows names the file and the reason.
    }
}

}  // namespace

int ItemIndex(const QGroupBox* radioGroup) {
    const QList<QRadioButton*> items = radioGroup->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly);
    for (int i = 0; i < items.size(); ++i) {
        if (items[i]->isChecked()) return i;
    }
    return -1;
}

// --- TFileDialog ---

TFileDialog::TFileDialog(QWidget* parent, const QString& objectName, QFileDialog::AcceptMode mode)
    : QFileDialog(parent) {
    setObjectName(objectName);
    setAcceptMode(mode);
    // Qt's own dialog: the same on every desktop, and a test can drive it.
    setOption(QFileDialog::DontUseNativeDialog);
}

bool TFileDialog::Execute() {
    if (!files_.isEmpty()) selectFile(files_.first());
    if (exec() != QDialog::Accepted) return false;
    const QStringList chosen = selectedFiles();
    if (chosen.isEmpty()) return false;
    files_ = chosen;
    return true;
}

void TFileDialog::done(int result) {
    for (QCompleter* completer : findChildren<QCompleter*>()) {
        if (QAbstractItemView* popup = completer->popup()) popup->hide();
    }
    QFileDialog::done(result);
}

// --- TForm1 ---

template <typename F>
void TForm1::Run(F&& handler) {
    Guarded(this, std::forward<F>(handler));
    if (closeWhenIdle_ && !Stowpak1->IsBusy()) {
        closeWhenIdle_ = false;
        close();
    }
}

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(423, 363);

    OpenDialog = new TFileDialog(this, QStringLiteral("OpenDialog"), QFileDialog::AcceptOpen);
    OpenDialog->setFileMode(QFileDialog::ExistingFiles);
    SaveDialog = new TFileDialog(this, QStringLiteral("SaveDialog"), QFileDialog::AcceptSave);
    SaveDialog->setFileMode(QFileDialog::AnyFile);
    SaveDialog->setNameFilter(QStringLiteral("Backup archives (*.bck)"));
    SaveDialog->setDefaultSuffix(QStringLiteral("bck"));
    // Choosing an existing archive means replacing it; the dialog does not
    // ask a second time.
    SaveDialog->setOption(QFileDialog::DontConfirmOverwrite);

    Stowpak1 = new TStowpak(&components_);
    Stowpak1->Name = "Stowpak1";
    Stowpak1->SetUi(&ui_);
    ApplyProperties(*Stowpak1, Stowpak1Description(this));
    Stowpak1->OnBrokenOffFile = [this](const std::string& name) { brokenOff_ = name; };

    new DockLeft(FileListBox);
    Label2->adjustSize();
    Label3->adjustSize();
    // A read-only field drawn in the page's colour, so it does not look
    // like a place to type. The style paints a tab page in a shade of its
    // own (not the window colour), so the field lets the page show through
    // rather than naming a colour.
    QPalette pageColour = Edit2->palette();
    pageColour.setColor(QPalette::Base, Qt::transparent);
    Edit2->setPalette(pageColour);

    DriveComboBox1->SetDirList(DirectoryListBox1);
    DirectoryListBox1->SetPlaceList(DriveComboBox1);
    DirectoryListBox1->SetFileList(FileListBox1);
    DirectoryListBox1->SetDirectory(DisplayName(Env::Default()->GetCurrentDir()));

    for (QGroupBox* group : {RadioGroup1, RadioGroup2, RadioGroup3}) OneTabStopPerGroup(group);

    OnClick(Button1, &TForm1::Button1Click);
    OnClick(Button2, &TForm1::Button2Click);
    OnClick(Button4, &TForm1::Button4Click);
    OnClick(Button5, &TForm1::Button5Click);
    OnClick(BtnCancel, &TForm1::BtnCancelClick);
    OnClick(Button3, &TForm1::Button3Click);
    OnClick(Button6, &TForm1::BtnCancelClick);
    connect(FileListBox1, &TFileListBox::UserSelectionChanged, this,
            [this] { Run([this] { FileListBox1Click(FileListBox1); }); });
    // A title beside no selected archive would name an archive that
    // "Restore !" does not restore.
    connect(FileListBox1, &TFileListBox::SelectionLost, Edit2, &QLineEdit::clear);

    KeepCentredOnScreen(this);
}

TForm1::~TForm1() = default;

void TForm1::OnClick(QAbstractButton* button, void (TForm1::*handler)(QObject*)) {
    connect(button, &QAbstractButton::clicked, this,
            [this, button, handler] { Run([this, button, handler] { (this->*handler)(button); }); });
}

bool TForm1::AskToAbort() {
    askingToAbort_ = true;
    const bool yes = Confirm(this, QStringLiteral("Do you want to abort the operation"));
    askingToAbort_ = false;
    if (yes) Stowpak1->Cancel();
    return yes;
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (!Stowpak1->IsBusy()) {
        QWidget::closeEvent(event);
        return;
    }
    // The operation holds its files open below this call: the window may
    // only go once it has returned (Run closes it then).
    event->ignore();
    if (closeWhenIdle_ || askingToAbort_) return;
    if (AskToAbort()) closeWhenIdle_ = true;
}

// "add file(s)": names are kept exactly as the dialog gives them and
// compared exactly. File names here are case-sensitive: a lower-cased name
// would name another file (usually none), and two files differing only in
// case are two files.
void TForm1::Button1Click(QObject*) {
    if (!OpenDialog->Execute()) return;
    FileListBox->setUpdatesEnabled(false);
    for (const QString& name : OpenDialog->Files()) {
        bool listed = false;
        for (int i = 0; i < FileListBox->count() && !listed; ++i) listed = FileListBox->item(i)->text() == name;
        if (!listed) FileListBox->addItem(name);
    }
    FileListBox->setUpdatesEnabled(true);
}

// "create archive !"
void TForm1::Button2Click(QObject*) {
    // The component carries one operation at a time.
    if (Stowpak1->IsBusy()) return;
    if (FileListBox->count() == 0) {
        ShowInformation(this, QStringLiteral("No files added"));
        return;
    }
    if (!SaveDialog->Execute()) return;
    const QString archive = SaveDialog->FileName();
    // Only an archive is replaced: a file of another kind chosen by a slip
    // in the dialog stays as it is.
    FinishPlacingOf(Stowpak1->env(), archive);
    if (const std::string why = WhyNotReplaceable(Stowpak1->env(), LocalName(archive)); !why.empty()) {
        ShowInformation(this, ShownName(why + "; not replaced"));
        return;
    }
    // Nor is a full backup replaced by an incremental, as the command line
    // refuses it: the incrementals after it build on it, and the files it
    // marked as backed up would be in no archive.
    const auto mode = static_cast<TBackupMode>(ItemIndex(RadioGroup1));
    if (mode == bmIncremental) {
        if (const std::string why = WhyIncrementalMayNotReplace(Stowpak1->env(), LocalName(archive)); !why.empty()) {
            ShowInformation(this, ShownName(why));
            return;
        }
    }

    // A name on drive A goes to floppies: volumes of 1400000 bytes.
    const QChar drive = archive.isEmpty() ? QChar() : archive.front();
    if (drive == QLatin1Char('A') || drive == QLatin1Char('a')) {
        ShowInformation(this, QStringLiteral("Drive A indicates a floppy drive - please a new empty disk"));
        Stowpak1->SetMaxSize(1400000);
    } else {
        Stowpak1->SetMaxSize(0);
    }
    Stowpak1->SetBackupTitle(LocalName(Edit1->text()));
    Stowpak1->SetBackupMode(mode);

    std::vector<std::string> files;
    files.reserve(FileListBox->count());
    for (int i = 0; i < FileListBox->count(); ++i) files.push_back(LocalName(FileListBox->item(i)->text()));

    // An archive of the chosen name stays whole until the new one is
    // complete; each volume takes its name before the question for the
    // next disk, as the user may then take it away.
    Stowpak1->SetSafeReplace(true);
    bool completed = false;
    std::string sumsProblem;
    {
        // The checksum file beside the archive, as the command line writes
        // it: an older one goes first, the new one is named once the backup
        // completed. Its hold on the component's observers ends here.
        const std::string full = ExpandFileName(Stowpak1->env(), LocalName(archive));
        BackupChecksums sums(*Stowpak1, Stowpak1->env(), full, true);
        // And its catalogue, by the same rule.
        BackupCatalogue catalogue(*Stowpak1, Stowpak1->env(), full, true);
        try {
            completed = Stowpak1->Backup(files, LocalName(archive));
        } catch (...) {
            BackupEnded(archive);  // a failed backup may have left an archive too
            throw;
        }
        if (completed) {
            sumsProblem = sums.Commit();
            if (const std::string problem = catalogue.Commit(); !problem.empty())
                sumsProblem += (sumsProblem.empty() ? "" : "\n") + problem;
        }
    }
    BackupEnded(archive);
    if (closeWhenIdle_) return;  // the user closed the window meanwhile
    QString text = completed ? QStringLiteral("Backup sucessful") : QStringLiteral("Backup failed or aborted");
    if (!sumsProblem.empty()) text += QLatin1Char('\n') + ShownName(sumsProblem);
    ShowInformation(this, text);
}

void TForm1::Stowpak1Progress(TObject*, std::string Filename, TPercentage Percent, bool&) {
    ProgressBar1->setVisible(Percent < 100);
    if (!ProgressBar1->isHidden()) ProgressBar1->setValue(Percent);
    Label1->setText(Percent < 100 ? ShownName(Filename) : QString());
}

// "add with wildcards": the text is added exactly as typed, also when it
// is empty or already listed; Backup expands patterns when it runs.
void TForm1::Button4Click(QObject*) {
    QString value = QCoreApplication::applicationDirPath() + QStringLiteral("/*.*");
    if (InputQuery(this, QStringLiteral("Add files with wildcards"), QStringLiteral("Enter path + file mask"), value)) {
        FileListBox->addItem(value);
    }
}

// "clear files"
void TForm1::Button5Click(QObject*) { FileListBox->clear(); }

void TForm1::BackupEnded(const QString& archive) {
    FileListBox1->Refresh();
    // A backup over the selected archive replaced its title: read it again.
    // A selection that went has cleared the field already.
    const QString selected = FileListBox1->FileName();
    if (!selected.isEmpty() && LocalName(selected) == ExpandFileName(*Env::Default(), LocalName(archive))) {
        Guarded(this, [this] { FileListBox1Click(FileListBox1); });
    }
}

// "Cancel" on both pages.
void TForm1::BtnCancelClick(QObject*) {
    if (!Stowpak1->IsBusy()) {
        close();
        return;
    }
    AskToAbort();
}

// A new archive was selected on the Restore page: show its title. The
// field is emptied first, so that an archive that cannot be read does not
// show the title of the one selected before. A title too long for the
// field shows its start, where it says what the archive is.
void TForm1::FileListBox1Click(QObject*) {
    Edit2->clear();
    FinishPlacingOf(Stowpak1->env(), FileListBox1->FileName());
    Edit2->setText(ShownName(Stowpak1->ReadArchiveTitle(LocalName(FileListBox1->FileName()))));
    Edit2->setCursorPosition(0);
}

// "Restore !"
void TForm1::Button3Click(QObject*) {
    if (Stowpak1->IsBusy()) return;
    Stowpak1->SetRestoreMode(static_cast<TRestoreMode>(ItemIndex(RadioGroup2)));
    // The data is checked against the checksum file beside the archive, as
    // the command line checks it: a file whose data differs is not put in
    // place, and is counted here.
    Stowpak1->SetCheckSums(true);
    std::int64_t refused = 0;
    Stowpak1->OnRefusedFile = [&refused](const std::string&, bool) { ++refused; };
    brokenOff_.reset();
    RestoreTally tally;
    try {
        FinishPlacingOf(Stowpak1->env(), FileListBox1->FileName());
        tally.Returned = Stowpak1->Restore(LocalName(FileListBox1->FileName()), std::string());
    } catch (...) {
        Stowpak1->OnRefusedFile = nullptr;
        throw;
    }
    Stowpak1->OnRefusedFile = nullptr;
    tally.BrokenOff = brokenOff_;
    if (closeWhenIdle_) return;
    // The count is of the files put in place; after a cancel the command
    // line's words follow, naming a file the cancel broke off.
    QString text = QStringLiteral("Restore finished, %1 files restored").arg(tally.Restored());
    if (refused > 0) {
        text += QLatin1Char('\n') +
                QStringLiteral("%1 files refused: the restored data differs from its checksum").arg(refused);
    }
    if (!Stowpak1->ContinueFlag()) text += QLatin1Char('\n') + ShownName(RestoreCancelled(tally));
    ShowInformation(this, text);
}

// With "Ask for target directory" every file is offered under its target
// name: OK restores it under the edited name whatever the restore mode
// decided, Cancel skips this one file and the restore goes on. A name the
// user left as it was goes back as the very bytes the component gave.
void TForm1::Stowpak1RestoreFile(TObject*, std::string& Filename, bool& DoRestore) {
    if (ItemIndex(RadioGroup3) != 1) return;
    DoRestore = InputName(this, QStringLiteral("Do you want to restore this file?"),
                          QStringLiteral("Enter path + file name to restore to"), Filename);
}

}  // namespace stowpak::demo
