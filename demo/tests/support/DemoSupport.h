// Shared pieces of the window tests: a scratch folder, a stand-in for a
// file dialog that answers with fixed names, and a reader that walks an
// archive written by a backup and decodes every stored file.
#pragma once

#include <QByteArray>
#include <QListWidget>
#include <QMap>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

#include "Unit1.h"

namespace stowpak::demo::testing {

// A file dialog that never shows: Execute answers with the given names, or
// with Cancel when there are none. It stands in for the form's dialogs
// where a test needs names that Qt's dialog cannot give on Linux.
class FixedChoice : public TFileDialog {
public:
    FixedChoice(QWidget* parent, const QStringList& names)
        : TFileDialog(parent, QStringLiteral("FixedChoice"), QFileDialog::AcceptSave), names_(names) {}
    bool Execute() override {
        ++executed;
        if (names_.isEmpty()) return false;
        files_ = names_;
        return true;
    }
    int executed = 0;

private:
    QStringList names_;
};

// Runs action once while an operation of the form is under way: queued at
// its first progress event between 0 and 100, it runs when the component
// next lets the window system deliver messages, as a user's click would.
void DuringOperation(TForm1& form, std::function<void()> action);

// The text a list draws for its line row (its item's text is the name).
QString DrawnText(const QListWidget* list, int row);

// Whether this process holds a descriptor open on the file.
bool HeldOpen(const QString& name);

void WriteFile(const QString& name, const QByteArray& bytes);
QByteArray ReadFile(const QString& name);
// Bytes that compress poorly enough to need several chunks per file.
QByteArray NoisyBytes(int size, std::uint32_t seed);
// The modification time in seconds; set with SetMTime.
std::int64_t MTime(const QString& name);
void SetMTime(const QString& name, std::int64_t seconds);

struct StoredFile {
    QByteArray data;
    std::int32_t dosTime = 0;
};
struct ArchiveContents {
    QString title;
    std::int32_t totalBytes = 0;
    std::int32_t fileCount = 0;
    QStringList order;                // entry names, in archive order
    QMap<QString, StoredFile> files;  // by entry name
};
// Reads a one-volume archive record by record and decodes each file.
// Throws stowpak::Exception on anything that is not a well-formed archive.
ArchiveContents ReadArchive(const QString& name);

}  // namespace stowpak::demo::testing
