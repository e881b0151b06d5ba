// The folder tree and the file list of the main window, and the row delegate
// they share with the phrase list.
#pragma once

#include <QListView>
#include <QListWidget>
#include <QMouseEvent>
#include <QStyledItemDelegate>

class FileListBox;

// Rows of a fixed height, indented by the depth stored in kDepthRole.
class FixedRowDelegate : public QStyledItemDelegate {
public:
    static constexpr int kDepthRole = Qt::UserRole + 1;
    FixedRowDelegate(int rowHeight, int rowWidth, QObject *parent);
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    int m_height;
    int m_width;
};

// A single-selection list that the user can never deselect by clicking and
// whose right button does not touch the selection.
template <typename View>
class SingleSelectView : public View {
public:
    explicit SingleSelectView(QWidget *parent = nullptr)
        : View(parent)
    {
        this->setSelectionMode(QAbstractItemView::SingleSelection);
        this->setUniformItemSizes(true);
        this->setFocusPolicy(Qt::ClickFocus);
        this->setEditTriggers(QAbstractItemView::NoEditTriggers);
    }

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index, const QEvent *event) const override
    {
        if (!index.isValid() || View::selectionCommand(index, event) == QItemSelectionModel::NoUpdate)
            return QItemSelectionModel::NoUpdate;
        return QItemSelectionModel::ClearAndSelect;
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::RightButton)
            View::mousePressEvent(event);
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (!(event->buttons() & Qt::RightButton))
            View::mouseMoveEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::RightButton)
            View::mouseReleaseEvent(event);
    }
};

using SingleSelectList = SingleSelectView<QListWidget>;

// The files of one folder that match "*.txt" (any case), not hidden, sorted
// without regard to case. `change` is raised when the user selects an entry
// other than the one of the last event, once at the end of every re-read (with
// nothing selected) and when a file is selected by name.
class FileListBox : public SingleSelectList {
    Q_OBJECT
public:
    explicit FileListBox(QWidget *parent = nullptr);

    QString directory() const { return m_directory; }
    void setDirectory(const QString &folder); // re-reads
    void reread();

    // The full path of the selected entry, or empty when none is selected.
    QString fileName() const;

    // Moves the folder tree (and so this list) to the file's folder, selects
    // the entry of that name and raises `change` for it.
    bool selectFullPath(const QString &path);

    void setDirectoryList(class DirectoryListBox *tree) { m_tree = tree; }

    static bool matchesMask(const QString &name);
    // How many re-reads showed the busy cursor (for tests).
    static int busyCursorCount();

signals:
    void change();

private:
    void onSelectionChanged();

    QString m_directory;
    int m_lastEventRow = -1;
    class DirectoryListBox *m_tree = nullptr;
};

// The root, each folder down to the current one, the current folder, then its
// subfolders (no hidden ones), sorted without regard to case. Double-click or
// Enter makes a folder current; a single click only highlights it.
class DirectoryListBox : public SingleSelectList {
    Q_OBJECT
public:
    explicit DirectoryListBox(QWidget *parent = nullptr);

    QString directory() const { return m_directory; }
    // Makes `folder` current. Returns false, changing nothing, when it cannot be entered.
    bool setDirectory(const QString &folder);
    void setFileList(FileListBox *files);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void fill();
    void enterRow(int row);

    QString m_directory;
    FileListBox *m_files = nullptr;
};

// Case-insensitive name order used by both lists.
bool nameLess(const QString &a, const QString &b);
