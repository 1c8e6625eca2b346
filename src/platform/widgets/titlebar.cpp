/*
 * Limits a window's title bar to the chosen buttons. Off Wayland, window flags are enough. On
 * Wayland the window is made frameless and gets two child widgets, a border and a bar, and its
 * controls are shifted to make room. The bar filters the window's events to follow its size,
 * title, icon and activation. Painting, height and hit testing all build their data in
 * styleOption(), so a button reacts where the style draws it.
 */
#include "platform/widgets/titlebar.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionTitleBar>
#include <QWidget>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace {

// Width of the drawn edge in pixels; the bar's inset and the window's growth both depend on it.
constexpr int Border = 1;

Qt::WindowFlags titleFlags(TitleButtons buttons)
{
    // CustomizeWindowHint switches off the default decorations, so only the hints added here
    // count; maximize is not among them.
    Qt::WindowFlags flags = Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (buttons & TitleButton::SystemMenu)
        flags |= Qt::WindowSystemMenuHint;
    if (buttons & TitleButton::Minimize)
        flags |= Qt::WindowMinimizeButtonHint;
    if (buttons & TitleButton::Close)
        flags |= Qt::WindowCloseButtonHint;
    return flags;
}

// A thin line round the window, since nothing else draws its edge.
class WindowBorder final : public QWidget
{
public:
    explicit WindowBorder(QWidget* window)
        : QWidget(window)
    {
        setObjectName(u"windowBorder"_s);
        // The border covers the whole window, so mouse events have to pass through it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::Shadow));
        // A one-pixel outline reaches one pixel past the rectangle's width and height; without the
        // adjustment the right and bottom lines would be cut off.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

// The title bar as the style draws one for a window inside a window: the title, the icon and the buttons the
// flags allow. Dragging it moves the window, as the compositor lets a client ask.
class TitleBar final : public QWidget
{
public:
    TitleBar(QWidget* window, Qt::WindowFlags flags)
        : QWidget(window)
        , m_window(window)
        , m_border(new WindowBorder(window))
        , m_flags(flags)
    {
        setObjectName(u"titleBar"_s);
        // What it offers, for whoever checks it.
        setProperty("titleFlags", int(flags));
        // Keeps presses on the bar from also reaching the window as its own mouse events.
        setAttribute(Qt::WA_NoMousePropagation);
        window->installEventFilter(this);
    }

    int barHeight() const
    {
        const QStyleOptionTitleBar option = styleOption();
        return style()->pixelMetric(QStyle::PM_TitleBarHeight, &option, this);
    }

    // Along the top inside the border, the border round all of it, behind the controls.
    void fitWindow()
    {
        m_border->setGeometry(m_window->rect());
        m_border->lower();
        setGeometry(Border, Border, m_window->width() - 2 * Border, barHeight());
        raise();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The bar shows the window's title, icon and active state but gets no events of its own
        // for the first two, so it repaints on the window's.
        if (watched == m_window
            && (event->type() == QEvent::WindowTitleChange || event->type() == QEvent::WindowIconChange
                || event->type() == QEvent::ActivationChange))
            update();
        else if (watched == m_window && event->type() == QEvent::Resize)
            fitWindow();
        return QWidget::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QStyleOptionTitleBar option = styleOption();
        option.activeSubControls = m_pressed;
        if (m_pressed != QStyle::SC_None)
            option.state |= QStyle::State_Sunken;
        style()->drawComplexControl(QStyle::CC_TitleBar, &option, &painter, this);
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        const QStyle::SubControl hit = hitTest(event->position().toPoint());
        // A button only becomes pressed here; it acts on release. A press anywhere else on the bar
        // starts a move, which needs the native window and so is skipped while there is none.
        if (hit == QStyle::SC_TitleBarCloseButton || hit == QStyle::SC_TitleBarMinButton) {
            m_pressed = hit;
            update();
        } else if (QWindow* handle = m_window->windowHandle()) {
            handle->startSystemMove();
        }
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton || m_pressed == QStyle::SC_None)
            return;
        const QStyle::SubControl pressed = m_pressed;
        // Cleared before the window closes or is minimized, so no press is left over whatever that
        // sets off.
        m_pressed = QStyle::SC_None;
        update();
        // Letting go away from the button cancels it, as with an ordinary button.
        if (hitTest(event->position().toPoint()) != pressed)
            return;
        // mousePressEvent stores only the close or the minimize button, so the other case is
        // minimize.
        if (pressed == QStyle::SC_TitleBarCloseButton)
            m_window->close();
        else
            m_window->showMinimized();
    }

private:
    QStyleOptionTitleBar styleOption() const
    {
        QStyleOptionTitleBar option;
        option.initFrom(this);
        option.rect = rect();
        option.text = m_window->windowTitle();
        option.icon = m_window->windowIcon();
        option.titleBarFlags = m_flags;
        option.subControls = QStyle::SC_All;
        // The bar is a child widget, so its active look is taken from the window and set in both
        // places a style may read it.
        const bool active = m_window->isActiveWindow();
        option.titleBarState = active ? Qt::WindowActive : Qt::WindowNoState;
        if (active)
            option.state |= QStyle::State_Active;
        else
            option.state &= ~QStyle::State_Active;
        return option;
    }

    QStyle::SubControl hitTest(QPoint at) const
    {
        const QStyleOptionTitleBar option = styleOption();
        return style()->hitTestComplexControl(QStyle::CC_TitleBar, &option, at, this);
    }

    QWidget* m_window;
    QWidget* m_border;
    Qt::WindowFlags m_flags;
    QStyle::SubControl m_pressed = QStyle::SC_None;
};

} // namespace

bool onWayland()
{
    // A prefix match, since the platform name can have a suffix, as in wayland-egl.
    return QGuiApplication::platformName().startsWith(u"wayland"_s);
}

void useTitleBar(QWidget* window, TitleButtons buttons)
{
    // The type bits say whether this is a dialog, a plain window and so on; setWindowFlags
    // replaces everything, so they are put back with the new flags.
    const Qt::WindowFlags type = window->windowFlags() & Qt::WindowType_Mask;
    const Qt::WindowFlags flags = titleFlags(buttons);
    if (!onWayland()) {
        window->setWindowFlags(type | flags);
        return;
    }
    // Collected before the bar and border exist, or these would be moved down with the controls.
    const QList<QWidget*> controls = window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    window->setWindowFlags(type | Qt::FramelessWindowHint);
    auto* bar = new TitleBar(window, flags);
    const int top = bar->barHeight() + Border;
    if (window->layout()) {
        // A layout places the controls: it leaves room for the bar and the border.
        window->setContentsMargins(Border, top, Border, Border);
    } else {
        const QSize client = window->size();
        for (QWidget* control : controls) {
            // A child dialog is also a direct child, but its position is on the screen and not in
            // this window.
            if (!control->isWindow())
                control->move(control->pos() + QPoint(Border, top));
        }
        // With a bar of 24 pixels, top is 25, and a 400 by 300 window becomes 402 by 326: a border
        // on each side, the bar above.
        window->setFixedSize(client + QSize(2 * Border, top + Border));
    }
    // Called directly, since the layout branch sets no new size that would bring a resize event.
    bar->fitWindow();
    bar->show();
}
