/*
 * Keeps a folder tree and a list of that folder's files in step. A folder change starts in
 * DirectoryListBox::setDirectory, which refills the tree and hands the path to the file list,
 * whose re-read ends in `change`; selectFullPath goes through the tree too when one is set. Items
 * show decoded text but carry the real name or path in a data role, and every lookup uses the
 * role. Refills run with the list's signals blocked, and m_lastEventRow remembers the row last
 * reported so that it is not reported again.
 */
#include "platform/ListBoxes.h"

#include "fs/FileName.h"
#include "fs/Files.h"
#include "phrasebook/core/PhraseFile.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QIcon>
#include <QPainter>
#include <QPixmap>

#include <algorithm>


namespace {

int g_busyCursorCount = 0;

// The folder tree's two icons, drawn here rather than looked up in the
// style: the style's icons go through the icon theme and load every image
// format plug-in, which costs the start a noticeable part of its time.
QIcon folderIcon(bool open)
{
    // An outlined rectangle covers one pixel more than its width and height: the back spans x 0 to
    // 10 and y 2 to 10, and the flap reaches x 11, so 12 by 12 holds both.
    QPixmap pixmap(12, 12);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    const QColor edge(128, 96, 16);
    painter.setPen(edge);
    painter.setBrush(QColor(232, 192, 64));
    painter.drawRect(0, 1, 4, 2);  // the tab
    painter.drawRect(0, 2, 10, 8); // the back
    if (open) {
        painter.setBrush(QColor(248, 224, 120));
        const QPoint flap[] = {QPoint(0, 10), QPoint(2, 5), QPoint(11, 5), QPoint(10, 10)};
        painter.drawPolygon(flap, 4);
    }
    return QIcon(pixmap);
}

// Shows the busy cursor from the moment it is asked for until the re-read ends.
class BusyCursor {
public:
    ~BusyCursor()
    {
        // Override cursors form a stack, so restoring without having shown one would remove
        // somebody else's.
        if (m_on)
            QApplication::restoreOverrideCursor();
    }
    void show()
    {
        // reread() calls this for every name past the limit; one push must match the single
        // restore in the destructor.
        if (m_on)
            return;
        m_on = true;
        ++g_busyCursorCount;
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }

private:
    bool m_on = false;
};

// Compared after a matching name is appended: 100 files leave the cursor alone, the 101st changes
// it.
constexpr int kBusyFromEntry = 100;

// By the path's text alone: a name with escaped bytes must not go through
// Qt's file classes.
QString canonicalFolder(const QString &folder)
{
    const QString absolute = QDir::isAbsolutePath(folder) ? folder : joinFolderAndName(currentFolder(), folder);
    // Cleaning turns "/a/./b/../c/" into "/a/c", so callers can compare folders as plain strings.
    // Symbolic links are not resolved.
    QString clean = QDir::cleanPath(absolute);
    return clean.isEmpty() ? QStringLiteral("/") : clean;
}

// Entries show their names decoded and keep the names themselves.
constexpr int kNameRole = Qt::UserRole;

QString nameOf(const QListWidgetItem *entry)
{
    return entry->data(kNameRole).toString();
}

// Shown names in order; the names themselves decide between equal ones.
void sortForShowing(QStringList &names)
{
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const QString da = displayPath(a), db = displayPath(b);
        return da != db ? nameLess(da, db) : a < b;
    });
}

} // namespace

bool nameLess(const QString &a, const QString &b)
{
    // "a.txt" and "A.txt" are equal without case, so the exact comparison decides and puts "A.txt"
    // first. Only identical strings tie, which keeps the order independent of the order of
    // reading.
    const int c = a.compare(b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b;
}

FixedRowDelegate::FixedRowDelegate(int rowHeight, int rowWidth, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_height(rowHeight)
    , m_width(rowWidth)
{
}

QSize FixedRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // A positive width spares measuring the text; zero or less takes the width the base class
    // works out.
    const int width = m_width > 0 ? m_width : QStyledItemDelegate::sizeHint(option, index).width();
    return QSize(width, m_height);
}

void FixedRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // An item without the role yields 0 and is painted unindented, so lists that set no depth can
    // share this delegate.
    const int depth = index.data(kDepthRole).toInt();
    if (depth <= 0) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem indented = option;
    // Only the left edge moves: depth 3 starts 24 pixels in and the right edge stays.
    indented.rect.adjust(depth * 8, 0, 0, 0);
    QStyledItemDelegate::paint(painter, indented, index);
}

// ---------------------------------------------------------------- file list

FileListBox::FileListBox(QWidget *parent)
    : SingleSelectList(parent)
{
    connect(this, &QListWidget::itemSelectionChanged, this, &FileListBox::onSelectionChanged);
}

bool FileListBox::matchesMask(const QString &name)
{
    return name.endsWith(QLatin1String(".txt"), Qt::CaseInsensitive);
}

int FileListBox::busyCursorCount()
{
    // Never reset, so a caller has to compare the values before and after a re-read.
    return g_busyCursorCount;
}

void FileListBox::setDirectory(const QString &folder)
{
    m_directory = folder;
    reread();
}

void FileListBox::reread()
{
    // Declared first, so it is destroyed last: the slots run by `change` below still see the busy
    // cursor.
    BusyCursor busy;
    QStringList names;
    if (!m_directory.isEmpty()) {
        (void)setCurrentFolder(m_directory);
        const QStringList entries = folderEntries(m_directory, EntryKind::Files);
        for (const QString &name : entries) {
            if (name.startsWith(QLatin1Char('.')) || !matchesMask(name))
                continue;
            names.append(name);
            if (names.size() > kBusyFromEntry)
                busy.show();
        }
    }
    sortForShowing(names);

    {
        const QSignalBlocker blocker(this);
        clear();
        for (const QString &name : std::as_const(names)) {
            auto *entry = new QListWidgetItem(displayPath(name), this);
            entry->setData(kNameRole, name);
        }
        setCurrentRow(-1);
        clearSelection();
    }
    viewport()->update();
    // Forgotten before the signal: otherwise picking row 0 after a re-read would go unreported if
    // row 0 was also the last one reported. A slot that selects a file during `change` also keeps
    // its own row.
    m_lastEventRow = -1;
    emit change();
}

QString FileListBox::fileName() const
{
    const QList<QListWidgetItem *> selected = selectedItems();
    if (selected.isEmpty() || m_directory.isEmpty())
        return QString();
    return joinFolderAndName(m_directory, nameOf(selected.first()));
}

bool FileListBox::selectFullPath(const QString &path)
{
    if (!fileExists(path))
        return false;
    const QString absolute = canonicalFolder(path);
    const QString folder = folderOfPath(absolute);
    const QString name = absolute.mid(absolute.lastIndexOf(QLatin1Char('/')) + 1);
    if (m_tree)
        m_tree->setDirectory(folder);
    else if (folder != m_directory)
        setDirectory(folder);
    // The tree's result is not checked above; a refused folder shows here because this list has
    // not moved.
    if (folder != m_directory)
        return false;

    // The exact name first: "a.txt" and "A.txt" are two files here. A name
    // differing in case only stands in when no entry has the exact one.
    int row = -1;
    for (int i = 0; i < count() && row < 0; ++i) {
        if (nameOf(item(i)) == name)
            row = i;
    }
    // Skipped when the exact name was found; otherwise the first match in sorted order wins.
    for (int i = 0; i < count() && row < 0; ++i) {
        if (nameOf(item(i)).compare(name, Qt::CaseInsensitive) == 0)
            row = i;
    }
    if (row < 0)
        return false;
    {
        // Blocked so that onSelectionChanged() stays out of it: `change` is raised below exactly
        // once, even if the row was already selected.
        const QSignalBlocker blocker(this);
        setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
    }
    scrollToItem(item(row));
    m_lastEventRow = row;
    emit change();
    return true;
}

void FileListBox::onSelectionChanged()
{
    const QList<QListWidgetItem *> selected = selectedItems();
    // No selection counts as row -1, so losing the selection is reported once as well.
    const int row = selected.isEmpty() ? -1 : this->row(selected.first());
    if (row == m_lastEventRow)
        return;
    m_lastEventRow = row;
    emit change();
}

// -------------------------------------------------------------- folder tree

DirectoryListBox::DirectoryListBox(QWidget *parent)
    : SingleSelectList(parent)
{
    connect(this, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *item) { enterRow(row(item)); });
}

void DirectoryListBox::setFileList(FileListBox *files)
{
    // Links both directions, but does not fill the file list; that happens at the next folder
    // change.
    m_files = files;
    if (m_files)
        m_files->setDirectoryList(this);
}

bool DirectoryListBox::setDirectory(const QString &folder)
{
    const QString target = canonicalFolder(folder);
    // The current folder is not read again, and the file list is left as it is.
    if (target == m_directory)
        return true;
    if (!folderExists(target) || !folderReadable(target))
        return false;
    // Set before fill(), which reads it. The tree is complete before the file list raises
    // `change`.
    m_directory = target;
    fill();
    if (m_files)
        m_files->setDirectory(m_directory);
    return true;
}

void DirectoryListBox::fill()
{
    const QIcon openIcon = folderIcon(true);
    const QIcon closedIcon = folderIcon(false);

    const QSignalBlocker blocker(this);
    clear();
    auto addEntry = [&](const QString &label, const QString &path, int depth, const QIcon &icon) {
        auto *entry = new QListWidgetItem(icon, label, this);
        entry->setData(Qt::UserRole, path);
        entry->setData(FixedRowDelegate::kDepthRole, depth);
        entry->setToolTip(displayPath(path));
    };

    // The root: "/", or on Windows the drive (or share) of the folder.
    const QString root = rootOfPath(m_directory);
    addEntry(displayPath(root), root, 0, openIcon);
    // "/home/me" gives "home" and "me" at depths 1 and 2 under the root, with subfolders at depth
    // 3. For "/" there are no parts and subfolders get depth 1.
    const QStringList parts = m_directory.mid(root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path = root;
    for (int i = 0; i < parts.size(); ++i) {
        path = joinFolderAndName(path, parts[i]);
        addEntry(displayPath(parts[i]), path, i + 1, openIcon);
    }
    // Taken before the subfolders are added, while the last row is still the current folder.
    const int currentRow = count() - 1;

    QStringList subfolders;
    for (const QString &name : folderEntries(m_directory, EntryKind::Folders)) {
        if (!name.startsWith(QLatin1Char('.')))
            subfolders.append(name);
    }
    sortForShowing(subfolders);
    for (const QString &name : std::as_const(subfolders))
        addEntry(displayPath(name), joinFolderAndName(m_directory, name), int(parts.size()) + 1, closedIcon);

    setCurrentRow(currentRow, QItemSelectionModel::ClearAndSelect);
    scrollToItem(item(currentRow));
}

void DirectoryListBox::enterRow(int row)
{
    // currentRow() is -1 when no row is current, so Enter then does nothing.
    if (row < 0 || row >= count())
        return;
    // The path is copied out of the item first, because fill() deletes all items while
    // setDirectory() is running.
    setDirectory(item(row)->data(Qt::UserRole).toString());
}

void DirectoryListBox::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        enterRow(currentRow());
        event->accept();
        return;
    }
    SingleSelectList::keyPressEvent(event);
}
