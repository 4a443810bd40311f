// The main window of the demonstration program: the Backup and Restore
// pages, the status strip, and the archive component they drive. The
// controls come from Unit1.ui (object names as the handlers know them);
// this class adds the component, the two file dialogs and the handlers.
#pragma once

#include <QFileDialog>
#include <QStringList>
#include <QWidget>
#include <optional>
#include <string>

#include "Boxes.h"
#include "stowpak/backup.h"
#include "ui_Unit1.h"

class QCloseEvent;
class QGroupBox;

namespace stowpak::demo {

// A file dialog that keeps the names last chosen and offers them again.
// Execute is virtual so that a test can put a dialog in the form's place
// that answers with names this system's dialogs never give (such as
// "A:\x.bck").
class TFileDialog : public QFileDialog {
    Q_OBJECT
public:
    TFileDialog(QWidget* parent, const QString& objectName, QFileDialog::AcceptMode mode);

    // Shows the dialog modally; true when the user chose, with the names
    // in Files(). On Cancel the previous names stay.
    virtual bool Execute();
    const QStringList& Files() const { return files_; }
    QString FileName() const { return files_.value(0); }

    // Closes the name field's completion list with the dialog: it is a
    // window of its own, and Enter on a typed name closes the dialog
    // without it, leaving it over the main window.
    void done(int result) override;

protected:
    QStringList files_;
};

// The selected item of a framed group of radio buttons, counted in the
// order the buttons were laid out; -1 when none is checked.
int ItemIndex(const QGroupBox* radioGroup);

class TForm1 : public QWidget, public ::Ui::TForm1 {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    TFileDialog* OpenDialog;
    TStowpak* Stowpak1;
    TFileDialog* SaveDialog;

    // Handlers, called by the window system through Run().
    void Button1Click(QObject* Sender);
    void Button2Click(QObject* Sender);
    void Stowpak1Progress(TObject* Sender, std::string Filename, TPercentage Percent, bool& Continue);
    void Button4Click(QObject* Sender);
    void Button5Click(QObject* Sender);
    void BtnCancelClick(QObject* Sender);
    void FileListBox1Click(QObject* Sender);
    void Button3Click(QObject* Sender);
    void Stowpak1RestoreFile(TObject* Sender, std::string& Filename, bool& DoRestore);

protected:
    // Closing through the frame while an operation runs asks as "Cancel"
    // does; on Yes the operation is cancelled and the window closes once it
    // has returned and closed its files, on No it goes on.
    void closeEvent(QCloseEvent* event) override;

private:
    // The question of "Cancel" during an operation; on Yes the operation
    // is told to stop. True for Yes.
    bool AskToAbort();
    // After a backup into archive: the Restore page's list shows what is
    // in its folder now, the new archive among it.
    void BackupEnded(const QString& archive);

    // Runs a handler inside the shared guard (an escaping exception gets
    // the default report), then closes the window if a close is waiting
    // for the operation to end.
    template <typename F>
    void Run(F&& handler);
    void OnClick(QAbstractButton* button, void (TForm1::*handler)(QObject*));

    // The component and its owner: the form owns Stowpak1 for its life,
    // and gives it the window's message delivery and disk question.
    TComponent components_;
    QtUiServices ui_;
    bool closeWhenIdle_ = false;
    bool askingToAbort_ = false;
    // The file a cancel broke off in the last restore, which the count it
    // returned includes.
    std::optional<std::string> brokenOff_;
};

// The program's main window, set while the program runs.
extern TForm1* Form1;

}  // namespace stowpak::demo
