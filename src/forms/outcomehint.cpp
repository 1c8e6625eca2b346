#include "forms/outcomehint.h"

#include "platform/widgets/controls3d.h"

#include <QFocusEvent>

OutcomeHint::OutcomeHint(SSPanel* line, std::function<void()> restore, QObject* parent)
    : QObject(parent)
    , m_line(line)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(ShownMilliseconds);
    connect(&m_timer, &QTimer::timeout, this, [this, restore = std::move(restore)] {
        m_line->setToolTip({});
        restore();
    });
}

bool OutcomeHint::keeps(const QEvent* event) const
{
    return showing() && event->type() == QEvent::FocusIn
        && static_cast<const QFocusEvent*>(event)->reason() == Qt::ActiveWindowFocusReason;
}

void OutcomeHint::show(const QString& text)
{
    // A long path is cut in its middle, so that where it starts and which file it names both show; the whole
    // text is the line's tooltip.
    const int room = m_line->contentsRect().width() - 2 * m_line->margin() - 8;
    m_line->setCaption(m_line->fontMetrics().elidedText(text, Qt::ElideMiddle, room, Qt::TextShowMnemonic));
    m_line->setToolTip(text);
    m_timer.start();
}

void OutcomeHint::replaced()
{
    m_timer.stop();
    m_line->setToolTip({});
}
