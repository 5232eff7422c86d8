// The paint-event hook of drawn views.
#include "twainui/ViewPainter.h"

#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

namespace twainui {

namespace {

// Takes over the painting of a widget by an event filter: a paint event clears the widget to its
// palette's window colour, runs the draw callback and stops there, so the widget's own paintEvent
// does not run.
class ViewPainter : public QObject {
public:
    ViewPainter(QWidget* view, std::function<void(velmora::hitoolbox::DrawingContext&)> draw)
        : m_view(view), m_draw(std::move(draw)) {
        view->installEventFilter(this);
    }
    ~ViewPainter() override {
        // The QPointer goes null when the widget is deleted, so this object may outlive its view.
        if (m_view)
            m_view->removeEventFilter(this);
    }
    bool eventFilter(QObject* obj, QEvent* e) override {
        if (e->type() != QEvent::Paint || obj != m_view)
            return false;
        QPainter painter(m_view);
        painter.fillRect(m_view->rect(), m_view->palette().window());
        velmora::hitoolbox::DrawingContext context(painter);
        m_draw(context);
        return true;
    }

private:
    QPointer<QWidget> m_view;
    std::function<void(velmora::hitoolbox::DrawingContext&)> m_draw;
};

} // namespace

std::unique_ptr<QObject> installViewPainter(velmora::hitoolbox::HIViewRef view,
                                            std::function<void(velmora::hitoolbox::DrawingContext&)> draw) {
    // Without a view there is nothing to hook, and the caller gets null.
    if (!view)
        return nullptr;
    return std::make_unique<ViewPainter>(view, std::move(draw));
}

} // namespace twainui
