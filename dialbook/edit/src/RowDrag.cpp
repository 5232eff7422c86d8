// Row drags between the two lists of a dialog.
#include "edit/RowDrag.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QTableView>

#include <algorithm>
#include <atomic>

namespace velmora::dialbook::edit {

namespace {

// Lets the user drag selected rows between two tables, with the row numbers carried as bytes under
// a MIME type of the dialog's own. One event filter on both viewports turns a press and a move
// into a drag, and on a drop decodes the bytes and calls m_drop with the target list and row. That
// callback decides whether the drop counts. Numbers are written low byte first on every machine,
// so 0x0102 becomes 02 01 00 00.
void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t getU32(const std::vector<std::uint8_t>& in, size_t at) {
    std::uint32_t v = 0;
    // Four bytes from `at` on must exist; decodeRowDragData checks the length first. The cast
    // before the shift keeps a high top byte from overflowing a signed int.
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(in[at + static_cast<size_t>(i)]) << (8 * i);
    return v;
}

} // namespace

// Layout: u64 owner (two u32, low first), u32 source tag, u32 row count, the rows as u32.
std::vector<std::uint8_t> encodeRowDragData(const RowDragData& data) {
    std::vector<std::uint8_t> out;
    putU32(out, static_cast<std::uint32_t>(data.owner));
    putU32(out, static_cast<std::uint32_t>(data.owner >> 32));
    putU32(out, static_cast<std::uint32_t>(data.sourceTag));
    putU32(out, static_cast<std::uint32_t>(data.rows.size()));
    for (int row : data.rows)
        putU32(out, static_cast<std::uint32_t>(row));
    return out;
}

std::optional<RowDragData> decodeRowDragData(const std::vector<std::uint8_t>& bytes) {
    // The header alone takes 8 + 4 + 4 = 16 bytes.
    if (bytes.size() < 16)
        return std::nullopt;
    RowDragData data;
    data.owner = getU32(bytes, 0) | (static_cast<std::uint64_t>(getU32(bytes, 4)) << 32);
    data.sourceTag = static_cast<int>(getU32(bytes, 8));
    std::uint32_t count = getU32(bytes, 12);
    // The count must match the bytes that follow exactly.
    if (count != (bytes.size() - 16) / 4 || (bytes.size() - 16) % 4 != 0)
        return std::nullopt;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t row = getU32(bytes, 16 + 4 * static_cast<size_t>(i));
        // Such a value would not fit an int; a row of -1, encoded as 0xffffffff, is refused here
        // too.
        if (row > 0x7fffffffU)
            return std::nullopt;
        data.rows.push_back(static_cast<int>(row));
    }
    return data;
}

std::uint64_t newDragOwnerToken() {
    // The atomic counter gives each caller a different number, but only within this process.
    static std::atomic<std::uint64_t> next{1};
    return next++;
}

RowDrag::RowDrag(std::string dragType, std::uint64_t owner, QTableView* list0, QTableView* list1,
                 std::function<bool(const std::optional<RowDragData>&, int, int)> drop)
    : m_dragType(std::move(dragType)), m_owner(owner), m_lists{list0, list1}, m_drop(std::move(drop)) {
    for (QTableView* list : m_lists) {
        if (!list)
            continue;
        // A table receives its mouse and drag events on the viewport, so both settings go there
        // and not on the table itself.
        list->viewport()->setAcceptDrops(true);
        list->viewport()->installEventFilter(this);
    }
}

std::string RowDrag::mimeType() const { return "application/x-velmora-" + m_dragType; }

int RowDrag::tagOf(QObject* viewport) const {
    for (int i = 0; i < 2; ++i)
        if (m_lists[i] && m_lists[i]->viewport() == viewport)
            return i;
    return -1;
}

bool RowDrag::eventFilter(QObject* watched, QEvent* event) {
    int tag = tagOf(watched);
    if (tag < 0)
        return false;
    QString mime = QString::fromStdString(mimeType());
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        m_pressed = mouse->button() == Qt::LeftButton;
        m_pressPos = mouse->position().toPoint();
        return false;
    }
    case QEvent::MouseButtonRelease:
        m_pressed = false;
        return false;
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Small movements during a click stay clicks. Once a drag starts, the flag is cleared, so
        // further moves do not start another.
        if (!m_pressed || (mouse->position().toPoint() - m_pressPos).manhattanLength() < QApplication::startDragDistance())
            return false;
        m_pressed = false;
        QTableView* list = m_lists[tag];
        RowDragData data{m_owner, tag, {}};
        for (const QModelIndex& index : list->selectionModel()->selectedRows())
            data.rows.push_back(index.row());
        // Selected rows may come in any order; the receiver gets them from top to bottom.
        std::sort(data.rows.begin(), data.rows.end());
        if (data.rows.empty())
            return false;
        std::vector<std::uint8_t> bytes = encodeRowDragData(data);
        auto* mimeData = new QMimeData;
        mimeData->setData(mime, QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size())));
        // The drag takes ownership of the MIME data, and exec returns only when the user has
        // dropped or given up.
        auto* drag = new QDrag(list);
        drag->setMimeData(mimeData);
        drag->exec(Qt::MoveAction);
        return true;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // Qt derives both the enter and the move event from QDropEvent, so one cast serves both.
        auto* drag = static_cast<QDropEvent*>(event);
        if (onValidateDrop)
            onValidateDrop();
        // Every position is accepted while dragging; the drop itself decides.
        if (drag->mimeData()->hasFormat(mime))
            drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        // Stays empty for a foreign format or malformed bytes; m_drop is still called and has to
        // handle that.
        std::optional<RowDragData> data;
        if (drop->mimeData()->hasFormat(mime)) {
            QByteArray raw = drop->mimeData()->data(mime);
            data = decodeRowDragData(std::vector<std::uint8_t>(raw.begin(), raw.end()));
        }
        // A drop below the last row gives -1.
        int row = m_lists[tag]->indexAt(drop->position().toPoint()).row();
        if (m_drop && m_drop(data, tag, row))
            drop->acceptProposedAction();
        else
            drop->ignore();
        return true;
    }
    default:
        return false;
    }
}

} // namespace velmora::dialbook::edit
