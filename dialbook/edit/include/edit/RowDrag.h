// Dragging rows between the two lists of one dialog: the drag data names the running dialog
// and the source list, so that a drop from anywhere else is refused.
#pragma once

#include <QObject>
#include <QPoint>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QTableView;

namespace velmora::dialbook::edit {

struct RowDragData {
    std::uint64_t owner = 0; // the dialog instance that started the drag
    int sourceTag = -1;      // the list the rows come from
    std::vector<int> rows;   // ascending
};

// The bytes of drag data and back; nothing for bytes that are not drag data (wrong size, a
// row count that the bytes do not hold).
std::vector<std::uint8_t> encodeRowDragData(const RowDragData& data);
std::optional<RowDragData> decodeRowDragData(const std::vector<std::uint8_t>& bytes);

// A token no other dialog of this process has.
std::uint64_t newDragOwnerToken();

// Starts drags from the two tables and hands drops on them to `drop` (data, destination tag,
// the row dropped on or -1 below the rows).
class RowDrag : public QObject {
public:
    RowDrag(std::string dragType, std::uint64_t owner, QTableView* list0, QTableView* list1,
            std::function<bool(const std::optional<RowDragData>&, int destinationTag, int row)> drop);

    std::uint64_t owner() const { return m_owner; }
    // Called each time a drag over either table is validated (on entering and at each move).
    std::function<void()> onValidateDrop;
    std::string mimeType() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int tagOf(QObject* viewport) const;

    std::string m_dragType;
    std::uint64_t m_owner;
    QTableView* m_lists[2];
    std::function<bool(const std::optional<RowDragData>&, int, int)> m_drop;
    QPoint m_pressPos;
    bool m_pressed = false;
};

} // namespace velmora::dialbook::edit
