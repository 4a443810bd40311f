/*
 * Gives the window tests their helpers: hooking into a running operation, reading what a list
 * draws, finding open descriptors, making scratch files with chosen bytes and times, and decoding
 * a finished archive. A test writes its inputs with WriteFile and NoisyBytes, runs a backup
 * through the form, and compares what ReadArchive returns with ReadFile and MTime. WriteFile and
 * ReadArchive throw Exception on failure, whereas ReadFile answers with an empty array and MTime
 * with -1.
 */
#include "DemoSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <memory>
#include <sys/stat.h>
#include <utime.h>
#include <vector>

#include "stowpak/exception.h"
#include "support/archive_walk.h"

namespace stowpak::demo::testing {

void DuringOperation(TForm1& form, std::function<void()> action) {
    // The handle is shared because the slot must disconnect itself, and connect returns the handle
    // only after the slot has been built.
    auto pending = std::make_shared<QMetaObject::Connection>();
    *pending = QObject::connect(form.ProgressBar1, &QProgressBar::valueChanged, &form,
                                [&form, pending, action = std::move(action)](int percent) {
                                    if (percent <= 0 || percent >= 100) return;
                                    QObject::disconnect(*pending);
                                    QTimer::singleShot(0, &form, action);
                                });
}

QString DrawnText(const QListWidget* list, int row) {
    auto* delegate = qobject_cast<QStyledItemDelegate*>(list->itemDelegate());
    return delegate ? delegate->displayText(list->item(row)->text(), list->locale()) : list->item(row)->text();
}

bool HeldOpen(const QString& name) {
    const QString target = QFileInfo(name).canonicalFilePath();
    QDir fds(QStringLiteral("/proc/self/fd"));
    // Entries here are links to what the process has open, so a match with the canonical path
    // means a descriptor on that file.
    for (const QFileInfo& fd : fds.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        if (fd.symLinkTarget() == target) return true;
    }
    return false;
}

void WriteFile(const QString& name, const QByteArray& bytes) {
    QFile f(name);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        throw Exception("cannot write test file " + name.toStdString());
    }
}

QByteArray ReadFile(const QString& name) {
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray();
    return f.readAll();
}

QByteArray NoisyBytes(int size, std::uint32_t seed) {
    QByteArray out(size, '\0');
    // Seed 0 starts the state at 1; a state of zero would stay zero through the shifts below.
    std::uint32_t x = seed * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Every fourth byte from a small alphabet: some matches, mostly noise.
        out[i] = static_cast<char>((i & 3) == 0 ? 'a' + x % 4 : x >> 24);
    }
    return out;
}

std::int64_t MTime(const QString& name) {
    struct stat st {};
    if (::stat(QFile::encodeName(name).constData(), &st) != 0) return -1;
    return st.st_mtime;
}

void SetMTime(const QString& name, std::int64_t seconds) {
    struct utimbuf times {};
    times.actime = static_cast<time_t>(seconds);
    times.modtime = static_cast<time_t>(seconds);
    ::utime(QFile::encodeName(name).constData(), &times);
}

ArchiveContents ReadArchive(const QString& name) {
    const stowpak::testing::Walk walk = stowpak::testing::WalkArchive(QFile::encodeName(name).toStdString());
    // A split or cut-off archive is turned away before its contents are used.
    if (walk.layout.size() != 1 || walk.layout[0].back() != "end") {
        throw Exception("not a whole archive of one volume: " + name.toStdString());
    }
    ArchiveContents contents;
    contents.title = QString::fromStdString(walk.header.Title);
    contents.totalBytes = walk.header.TotalBytes;
    contents.fileCount = walk.header.FileCount;
    for (const stowpak::testing::StoredEntry& entry : walk.entries) {
        const QString key = QFile::decodeName(QByteArray::fromStdString(entry.name));
        contents.order << key;
        // A name stored twice appears twice in order but once here, with the later data.
        contents.files.insert(key, StoredFile{QByteArray::fromStdString(entry.data), entry.time});
    }
    return contents;
}

}  // namespace stowpak::demo::testing
