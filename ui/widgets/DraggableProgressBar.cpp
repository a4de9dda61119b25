/*
 * Draws a progress bar in the style's own steps with a recording's peak outline under the text,
 * and turns mouse positions into proportions of the bar's length. Painting pulls the outline:
 * paintEvent calls drawOverview, which has updateOverview refresh the cached columns if they are
 * out of date. The mouse handlers go through report, which emits pressed with the result of
 * proportionForX. Outline and mouse mapping share the same two insets, so a column lies under the
 * x that reports its proportion.
 */
#include "DraggableProgressBar.h"

#include "Debug.h"
#include "PeakSummary.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionProgressBar>

#include <algorithm>

namespace Korrin {

namespace {
const int startInset = 4;
const int lengthInset = 7;
}

DraggableProgressBar::DraggableProgressBar(QWidget *parent)
    : QProgressBar(parent)
{
    setObjectName("draggableProgressBar");
}

void DraggableProgressBar::setOverrideText(const QString &text)
{
    m_overrideText = text;
    update();
}

// QProgressBar fills the style option's text from this virtual, so the override reaches the label
// that paintEvent draws.
QString DraggableProgressBar::text() const
{
    if (!m_overrideText.isEmpty()) return m_overrideText;
    return QProgressBar::text();
}

void DraggableProgressBar::setPeakSummary(std::shared_ptr<const Vantor::PeakSummary> summary)
{
    m_summary = std::move(summary);
    // Emptying the columns forces a reduction on the next paint, even if the new summary has the
    // same generation number as the old one.
    m_upper.clear();
    m_lower.clear();
    update();
}

void DraggableProgressBar::setOverviewColour(QColor colour)
{
    m_overviewColour = colour;
    update();
}

// Reduces the summary to the bar's columns when the summary changed or the
// width did; otherwise paints reuse the columns they have.
void DraggableProgressBar::updateOverview()
{
    const int columns = std::max(0, width() - lengthInset);
    if (!m_summary) return;
    const uint64_t generation = m_summary->getGeneration();
    if (generation == m_overviewGeneration && int(m_upper.size()) == columns) return;
    m_overviewGeneration = generation;
    ++m_reductions;
    const int64_t frames = m_summary->getFrameCount();
    if (m_summary->getChannelCount() == 2) {
        m_summary->getColumns(columns, frames, 0, m_upper);
        m_summary->getColumns(columns, frames, 1, m_lower);
    } else {
        m_summary->getColumns(columns, frames, Vantor::PeakSummary::kMix, m_upper);
        // A mix has no separate lower half, so the outline is mirrored about the middle line.
        m_lower = m_upper;
    }
}

void DraggableProgressBar::drawOverview(QPainter &painter, const QRect &contents)
{
    updateOverview();
    const int columns = int(m_upper.size());
    if (columns == 0 || contents.height() < 2) return;
    const double middle = contents.top() + contents.height() / 2.0;
    const double half = contents.height() / 2.0;
    // One closed outline: along the top from left to right, back along the
    // bottom, each column's edge at its peak.
    QPainterPath path;
    path.moveTo(startInset, middle);
    for (int c = 0; c < columns; ++c) {
        // Peaks over 1 are cut to full height. In contents 20 high starting at y 0, a peak of 0.5
        // gives y 5 above the middle and 15 below.
        const double peak = std::min(1.f, m_upper[size_t(c)]);
        path.lineTo(startInset + c + 0.5, middle - peak * half);
    }
    for (int c = columns - 1; c >= 0; --c) {
        const double peak = std::min(1.f, m_lower[size_t(c)]);
        path.lineTo(startInset + c + 0.5, middle + peak * half);
    }
    path.closeSubpath();
    // The label is drawn later with the same painter, so the clip, pen and brush must not outlast
    // this method.
    painter.save();
    painter.setClipRect(contents);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_overviewColour);
    painter.drawPath(path);
    // The middle line, so that silence still shows where the recording is.
    painter.setPen(QPen(m_overviewColour, 1));
    painter.drawLine(QPointF(startInset, middle), QPointF(startInset + columns, middle));
    painter.restore();
}

void DraggableProgressBar::paintEvent(QPaintEvent *)
{
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    QPainter painter(this);
    // As the base class draws it, with the outline between the filled part
    // and the text.
    const QRect whole = option.rect;
    option.rect = style()->subElementRect(QStyle::SE_ProgressBarGroove, &option, this);
    style()->drawControl(QStyle::CE_ProgressBarGroove, &option, &painter, this);
    // The style derives each part from option.rect, so the full rectangle goes back in before the
    // next part is asked for.
    option.rect = whole;
    option.rect = style()->subElementRect(QStyle::SE_ProgressBarContents, &option, this);
    style()->drawControl(QStyle::CE_ProgressBarContents, &option, &painter, this);
    if (m_summary) drawOverview(painter, option.rect);
    if (option.textVisible) {
        option.rect = whole;
        option.rect = style()->subElementRect(QStyle::SE_ProgressBarLabel, &option, this);
        style()->drawControl(QStyle::CE_ProgressBarLabel, &option, &painter, this);
    }
}

// At a width of 107 the length is 100: x 54 gives 0.5, x 2 gives 0 and x 110 gives 1.
float DraggableProgressBar::proportionForX(int x) const
{
    const int length = width() - lengthInset;
    if (length <= 0) return 0.f;
    const int offset = std::max(0, x - startInset);
    return std::min(1.f, float(offset) / float(length));
}

// Inverse of proportionForX, cut to a whole pixel and without clamping: at width 107, 0.5 gives 54
// and 1 gives 104.
int DraggableProgressBar::xForProportion(float proportion) const
{
    return int((width() - lengthInset) * proportion + startInset);
}

void DraggableProgressBar::report(const char *what, QMouseEvent *event)
{
    if (isBusy()) return;
    Vantor::Debug::log() << "DraggableProgressBar::" << what << " at " << event->pos().x() << Vantor::endl;
    emit pressed(proportionForX(event->pos().x()));
}

void DraggableProgressBar::mousePressEvent(QMouseEvent *event)
{
    report("mousePressEvent", event);
}

void DraggableProgressBar::mouseMoveEvent(QMouseEvent *event)
{
    // With mouse tracking on, moves arrive with no button held; those are not drags.
    if (event->buttons() == Qt::NoButton) return;
    report("mouseMoveEvent", event);
}

void DraggableProgressBar::mouseReleaseEvent(QMouseEvent *event)
{
    report("mouseReleaseEvent", event);
}

void DraggableProgressBar::mouseDoubleClickEvent(QMouseEvent *event)
{
    report("mouseDoubleClickEvent", event);
}

}
