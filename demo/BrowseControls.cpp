#include "BrowseControls.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalBlocker>
#include <QStyle>
#include <algorithm>

namespace stowpak::demo {

namespace {

// Names sorted as a person reads them: letter case ignored first, then
// taken into account so that "a" and "A" keep a fixed order.
void SortByName(QStringList& names) {
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int c = QString::compare(a, b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
}

// A mounts table escapes space, tab, newline and backslash as \ooo.
QString DecodeMountField(const QByteArray& field) {
    QByteArray out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = digits.size() == 3;
            for (char d : digits) ok = ok && d >= '0' && d <= '7';
            if (ok) {
                out.append(static_cast<char>(digits.toInt(nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return QFile::decodeName(out);
}

bool IsInside(const QString& folder, const QString& place) {
    if (place == QLatin1String("/")) return folder.startsWith(QLatin1Char('/'));
    return folder == place || folder.startsWith(place + QLatin1Char('/'));
}

QString JoinPath(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

}  // namespace

QStringList MountedVolumes(const QByteArray& mountsTable) {
    QStringList volumes;
    for (const QByteArray& line : mountsTable.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 3) continue;
        const QByteArray& device = fields[0];
        const bool onDevice = device.startsWith('/');
        const bool onNetwork = device.contains(':');
        if (!onDevice && !onNetwork) continue;
        const QString mountPoint = DecodeMountField(fields[1]);
        if (!volumes.contains(mountPoint)) volumes.append(mountPoint);
    }
    return volumes;
}

QStringList CurrentPlaces() {
    QStringList places{QStringLiteral("/")};
    if (QDir::homePath() != places.first()) places.append(QDir::homePath());  // HOME may be "/"
    QFile mounts(QStringLiteral("/proc/self/mounts"));
    // The table is a proc file of unknown size: read it to its end.
    if (mounts.open(QIODevice::ReadOnly)) {
        QStringList volumes = MountedVolumes(mounts.readAll());
        SortByName(volumes);
        for (const QString& v : volumes) {
            // Containers bind-mount single files (resolv.conf, hostname):
            // only folders are places.
            if (!places.contains(v) && QFileInfo(v).isDir()) places.append(v);
        }
    }
    return places;
}

// --- TPlaceComboBox ---

TPlaceComboBox::TPlaceComboBox(QWidget* parent) : QComboBox(parent) {
    Refill(QStringLiteral("/"));
    connect(this, &QComboBox::activated, this, &TPlaceComboBox::PlaceChosen);
}

void TPlaceComboBox::Refill(const QString& keepShowing) {
    const QSignalBlocker quiet(this);
    clear();
    for (const QString& place : CurrentPlaces()) addItem(place, place);
    setCurrentIndex(std::max(0, findData(keepShowing)));
}

void TPlaceComboBox::showPopup() {
    Refill(currentData().toString());
    QComboBox::showPopup();
}

void TPlaceComboBox::ShowPlaceOf(const QString& folder) {
    QString best = QStringLiteral("/");
    for (const QString& place : CurrentPlaces()) {
        if (IsInside(folder, place) && place.size() > best.size()) best = place;
    }
    Refill(best);
}

void TPlaceComboBox::PlaceChosen(int index) {
    if (dirList_ && index >= 0) dirList_->SetDirectory(itemData(index).toString());
}

// --- TDirectoryListBox ---

TDirectoryListBox::TDirectoryListBox(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Opening a folder rebuilds the list, which deletes the line being
    // activated: leave the view's own handling of the click first.
    connect(this, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        const QString folder = item->data(FolderRole).toString();
        QMetaObject::invokeMethod(this, [this, folder] { SetDirectory(folder); }, Qt::QueuedConnection);
    });
}

void TDirectoryListBox::SetDirectory(const QString& folder) {
    directory_ = QDir::cleanPath(QDir(folder).absolutePath());
    Refill();
    if (fileList_) fileList_->SetDirectory(directory_);
    if (places_) places_->ShowPlaceOf(directory_);
}

void TDirectoryListBox::Refill() {
    clear();
    const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
    auto add = [this](const QIcon& icon, int depth, const QString& name, const QString& folder) {
        auto* item = new QListWidgetItem(icon, QString(depth * 2, QLatin1Char(' ')) + name, this);
        item->setData(FolderRole, folder);
        item->setToolTip(folder);
        return item;
    };

    // The path from the root down to the current folder, then its children.
    QString path = QStringLiteral("/");
    QListWidgetItem* current = add(open, 0, path, path);
    const QStringList parts = directory_.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (int i = 0; i < parts.size(); ++i) {
        path = JoinPath(path, parts[i]);
        current = add(open, i + 1, parts[i], path);
    }
    QStringList children =
        QDir(directory_).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted);
    SortByName(children);
    for (const QString& child : children) add(closed, parts.size() + 1, child, JoinPath(directory_, child));

    setCurrentItem(current);
    scrollToItem(current);
}

// --- TFileListBox ---

TFileListBox::TFileListBox(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    // itemSelectionChanged, not currentRowChanged: giving the list the
    // focus makes a row current without selecting it, and that is no
    // choice of the user's.
    connect(this, &QListWidget::itemSelectionChanged, this, [this] {
        if (!filling_) emit UserSelectionChanged();
    });
}

void TFileListBox::SetDirectory(const QString& folder) {
    directory_ = QDir::cleanPath(QDir(folder).absolutePath());
    Refill();
}

void TFileListBox::SetMask(const QString& mask) {
    mask_ = mask;
    Refill();
}

void TFileListBox::Refill() {
    filling_ = true;
    clear();
    if (!directory_.isEmpty()) {
        // Files only, symbolic links to files included; without QDir::System
        // FIFOs, sockets, devices and dangling links stay out.
        QStringList names = QDir(directory_).entryList(QStringList{mask_},
                                                       QDir::Files | QDir::Hidden | QDir::CaseSensitive,
                                                       QDir::Unsorted);
        SortByName(names);
        addItems(names);
    }
    filling_ = false;
}

QString TFileListBox::FileName() const {
    const QList<QListWidgetItem*> selected = selectedItems();
    if (selected.isEmpty()) return QString();
    return JoinPath(directory_, selected.first()->text());
}

}  // namespace stowpak::demo
