#include "BrowseControls.h"

#include <QDir>
#include <QFile>
#include <QSignalBlocker>
#include <QStyle>
#include <algorithm>

#include "Names.h"
#include "stowpak/env.h"
#include "stowpak/names_and_times.h"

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
    return DisplayName(out.toStdString());
}

bool IsInside(const QString& folder, const QString& place) {
    if (place == QLatin1String("/")) return folder.startsWith(QLatin1Char('/'));
    return folder == place || folder.startsWith(place + QLatin1Char('/'));
}

QString JoinPath(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// An absolute folder name without "." and ".." parts. Relative names
// count from the process's current folder, read as bytes.
QString AbsoluteFolder(const QString& folder) {
    if (folder.startsWith(QLatin1Char('/'))) return QDir::cleanPath(folder);
    return QDir::cleanPath(JoinPath(DisplayName(Env::Default()->GetCurrentDir()), folder));
}

// The entries of a folder through the platform layer, whose names are the
// file system's bytes (QDir would hand names that are not UTF-8 back
// changed). "." and ".." are left out.
template <typename F>
void ForEachEntry(const QString& folder, F&& visit) {
    Env::Default()->FindFiles(LocalName(JoinPath(folder, QStringLiteral("*"))), faAnyFile,
                              [&](const TSearchRec& entry) {
                                  if (entry.Name != "." && entry.Name != "..") visit(entry);
                              });
}

std::string AsciiLower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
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
            if (!places.contains(v) && Env::Default()->DirectoryExists(LocalName(v))) places.append(v);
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
    for (const QString& place : CurrentPlaces()) addItem(ShownName(place), place);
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

TDirectoryListBox::TDirectoryListBox(QWidget* parent) : TListBox(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Opening a folder rebuilds the list, which deletes the line being
    // activated: leave the view's own handling of the click first.
    connect(this, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        const QString folder = item->data(FolderRole).toString();
        QMetaObject::invokeMethod(
            this, [this, folder] { SetDirectory(folder); }, Qt::QueuedConnection);
    });
}

void TDirectoryListBox::SetDirectory(const QString& folder) {
    directory_ = AbsoluteFolder(folder);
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
        item->setToolTip(ShownName(folder));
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
    QStringList children;
    ForEachEntry(directory_, [&](const TSearchRec& entry) {
        if (entry.Attr & faDirectory) children << DisplayName(entry.Name);
    });
    SortByName(children);
    for (const QString& child : children) add(closed, parts.size() + 1, child, JoinPath(directory_, child));

    setCurrentItem(current);
    scrollToItem(current);
}

// --- TFileListBox ---

TFileListBox::TFileListBox(QWidget* parent) : TListBox(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    // itemSelectionChanged, not currentRowChanged: giving the list the
    // focus makes a row current without selecting it, and that is no
    // choice of the user's.
    connect(this, &QListWidget::itemSelectionChanged, this, [this] {
        if (!filling_) emit UserSelectionChanged();
    });
}

void TFileListBox::SetDirectory(const QString& folder) {
    const QString selected = FileName();
    directory_ = AbsoluteFolder(folder);
    Refill(selected);
}

void TFileListBox::SetMask(const QString& mask) {
    mask_ = mask;
    Refill(FileName());
}

void TFileListBox::Refresh() { Refill(FileName()); }

// Fills the list again; selected (a full name) stays selected when it is
// still listed.
void TFileListBox::Refill(const QString& selected) {
    filling_ = true;
    clear();
    if (!directory_.isEmpty()) {
        const std::string mask = AsciiLower(LocalName(mask_));
        QStringList names;
        ForEachEntry(directory_, [&](const TSearchRec& entry) {
            if (!MatchesMask(AsciiLower(entry.Name), mask)) return;
            // Regular files only, symbolic links to them included: FIFOs,
            // sockets, devices, folders and dangling links stay out.
            if (!Env::Default()->FileExists(LocalName(JoinPath(directory_, DisplayName(entry.Name))))) return;
            names << DisplayName(entry.Name);
        });
        SortByName(names);
        addItems(names);
        for (int i = 0; i < count() && !selected.isEmpty(); ++i) {
            if (JoinPath(directory_, item(i)->text()) == selected) item(i)->setSelected(true);
        }
    }
    filling_ = false;
    if (!selected.isEmpty() && FileName().isEmpty()) emit SelectionLost();
}

QString TFileListBox::FileName() const {
    const QList<QListWidgetItem*> selected = selectedItems();
    if (selected.isEmpty()) return QString();
    return JoinPath(directory_, selected.first()->text());
}

}  // namespace stowpak::demo
