// The Restore page's three linked browse controls. Linux has no drive
// letters, so the drive selector offers places instead: the file system
// root, the home folder and every mounted volume. Choosing a place moves
// the folder list; opening a folder moves the file list.
#pragma once

#include <QComboBox>
#include <QString>
#include <QStringList>

#include "Controls.h"

namespace stowpak::demo {

class TDirectoryListBox;
class TFileListBox;

// One mount point per line of a mounts table (the format of
// /proc/self/mounts), keeping the volumes a user keeps files on: those
// backed by a device ("/dev/...") or by a network share ("host:/path",
// "//host/share"). Pseudo file systems (proc, sysfs, cgroup, ...) are left
// out. Escaped characters in mount points (\040 for a space) are decoded.
QStringList MountedVolumes(const QByteArray& mountsTable);

// The places a user starts from: "/", the home folder, then the mounted
// volumes of /proc/self/mounts, without repeats. Names throughout are the
// file system's bytes as DisplayName shows them (Names.h).
QStringList CurrentPlaces();

// The place selector. Its list is read again from the system every time
// it opens, so a volume mounted while the program runs shows up.
class TPlaceComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TPlaceComboBox(QWidget* parent = nullptr);

    // The folder list that a chosen place moves.
    void SetDirList(TDirectoryListBox* dirList) { dirList_ = dirList; }
    // Shows the place that holds folder (the longest place that is a
    // prefix of it) without moving anything.
    void ShowPlaceOf(const QString& folder);

    void showPopup() override;

private:
    void Refill(const QString& keepShowing);
    void PlaceChosen(int index);

    TDirectoryListBox* dirList_ = nullptr;
};

// The folder list: the current folder's path from the root down, one line
// per folder, followed by its sub-folders sorted by name. Opening a line
// (double click or Enter) makes that folder current.
class TDirectoryListBox : public TListBox {
    Q_OBJECT
public:
    explicit TDirectoryListBox(QWidget* parent = nullptr);

    QString Directory() const { return directory_; }
    // Makes folder current and moves the linked controls.
    void SetDirectory(const QString& folder);
    void SetFileList(TFileListBox* fileList) { fileList_ = fileList; }
    void SetPlaceList(TPlaceComboBox* places) { places_ = places; }

    // The folder a line stands for.
    static constexpr int FolderRole = Qt::UserRole;

private:
    void Refill();

    QString directory_;
    TFileListBox* fileList_ = nullptr;
    TPlaceComboBox* places_ = nullptr;
};

// The archive list: the regular files of one folder whose names match the
// mask "*.bck", sorted by name, single selection. The mask ignores letter
// case: archives copied from FAT media keep "WEEK.BCK". UserSelectionChanged
// is emitted when the user changes the selection by mouse or keyboard, and
// not when the list is filled again; SelectionLost when filling it again
// leaves no line selected that was selected before (another folder, or the
// selected file gone).
class TFileListBox : public TListBox {
    Q_OBJECT
public:
    explicit TFileListBox(QWidget* parent = nullptr);

    QString Directory() const { return directory_; }
    void SetDirectory(const QString& folder);
    QString Mask() const { return mask_; }
    void SetMask(const QString& mask);
    // The full name of the selected file, or "" when none is selected.
    QString FileName() const;
    // Reads the folder again, keeping the selected file selected while it
    // is still there.
    void Refresh();

signals:
    void UserSelectionChanged();
    void SelectionLost();

private:
    void Refill(const QString& selected);

    QString directory_;
    QString mask_ = QStringLiteral("*.bck");
    bool filling_ = false;
};

}  // namespace stowpak::demo
