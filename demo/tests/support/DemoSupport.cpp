#include "DemoSupport.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QProgressBar>
#include <QTimer>
#include <memory>
#include <sys/stat.h>
#include <utime.h>
#include <vector>

#include "archive/format.h"
#include "stowpak/lzrw1kh.h"
#include "stowpak/stream.h"

namespace stowpak::demo::testing {

void DuringOperation(TForm1& form, std::function<void()> action) {
    auto pending = std::make_shared<QMetaObject::Connection>();
    *pending = QObject::connect(form.ProgressBar1, &QProgressBar::valueChanged, &form,
                                [&form, pending, action = std::move(action)](int percent) {
                                    if (percent <= 0 || percent >= 100) return;
                                    QObject::disconnect(*pending);
                                    QTimer::singleShot(0, &form, action);
                                });
}

bool HeldOpen(const QString& name) {
    const QString target = QFileInfo(name).canonicalFilePath();
    QDir fds(QStringLiteral("/proc/self/fd"));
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
    TFileReadStream s(QFile::encodeName(name).toStdString());
    ArchiveContents contents;
    const ArchiveHeader header = ReadArchiveHeader(s);
    contents.title = QString::fromStdString(header.Title);
    contents.totalBytes = header.TotalBytes;
    contents.fileCount = header.FileCount;

    std::vector<std::uint8_t> block(kBufferSize), plain(kBufferSize);
    for (;;) {
        const std::int32_t length = ReadInt32(s);
        if (length == 0) break;
        const std::string entry = ReadText(s, length);
        if (IsVolumeLink(entry)) throw Exception("the test reader takes one volume only");
        StoredFile stored;
        stored.dosTime = ReadInt32(s);
        ReadSegmentMagic(s);
        std::int32_t left = ReadInt32(s);
        while (left > 0) {
            const std::int32_t blockLength = ReadInt32(s);
            if (blockLength < kMinBlockLength || blockLength > kMaxBlockLength) throw Exception("bad block length");
            s.ReadBuffer(block.data(), static_cast<std::size_t>(blockLength));
            const std::uint16_t n = DecompressBlock(block.data(), plain.data(),
                                                    static_cast<std::uint16_t>(blockLength), plain.size());
            stored.data.append(reinterpret_cast<const char*>(plain.data()), n);
            left -= 4 + blockLength;
        }
        if (left != 0) throw Exception("segment length does not match its chunks");
        const QString key = QFile::decodeName(QByteArray::fromStdString(entry));
        contents.order << key;
        contents.files.insert(key, stored);
    }
    return contents;
}

}  // namespace stowpak::demo::testing
